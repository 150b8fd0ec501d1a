/*
 * Looks up embedded pages by exact key and unpacks them, and collects the hash sources a page's
 * policy needs. The provider holds only views of its tables, and each lookup creates its own
 * decoder and output, so calls share nothing they change.
 */
#include "context/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <new>

namespace varno::context {
namespace {

constexpr std::size_t kStep = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Feeds and drains the decoder 4,096 bytes at a time. A stream that errs, ends early or carries bytes
// after its last meta-block gives nothing.
std::optional<std::vector<std::uint8_t>> decode_brotli(std::span<const std::uint8_t> stored) {
  // Owned by a smart pointer so that every return below, and a failed allocation, destroys the
  // decoder.
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) throw std::bad_alloc();

  std::vector<std::uint8_t> output;
  output.reserve(stored.size());
  std::size_t offset = 0;
  const std::uint8_t* next_in = stored.data();
  std::size_t available_in = 0;
  for (;;) {
    // Refills only once the decoder has used up its input; next_in and available_in otherwise
    // carry the rest into the next round. A stream of 5,000 bytes goes in as 4,096 and then 904.
    if (available_in == 0 && offset < stored.size()) {
      next_in = stored.data() + offset;
      available_in = std::min(kStep, stored.size() - offset);
      offset += available_in;
    }
    std::uint8_t chunk[kStep];
    std::uint8_t* next_out = chunk;
    std::size_t available_out = kStep;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder has moved next_out past what it wrote, so a partly filled chunk adds just those
    // bytes.
    output.insert(output.end(), chunk, next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0 || offset != stored.size()) return std::nullopt;
        return output;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // Everything has been fed and the decoder still wants more: the stream is cut short. Empty
        // stored bytes end here in the first round.
        if (offset == stored.size()) return std::nullopt;
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> AssetProvider::lookup_asset(std::string_view key) const {
  const auto file = std::find_if(tables_.files.begin(), tables_.files.end(),
                                 [key](const AssetFile& entry) { return entry.key == key; });
  if (file == tables_.files.end()) return std::nullopt;
  return decode_brotli(file->stored);
}

std::vector<PolicyHash> AssetProvider::page_policy_hashes(std::string_view page_key) const {
  // Starts from the shared hashes, so a page without an entry of its own still gets those.
  std::vector<PolicyHash> hashes(tables_.script_hashes.begin(), tables_.script_hashes.end());
  const auto page = std::find_if(tables_.page_script_hashes.begin(), tables_.page_script_hashes.end(),
                                 [page_key](const PageScriptHashes& entry) { return entry.page == page_key; });
  if (page != tables_.page_script_hashes.end()) hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  return hashes;
}

}  // namespace varno::context
