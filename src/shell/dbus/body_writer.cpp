#include "shell/dbus/body_writer.h"

#include "common/markup.h"
#include "shell/dbus/wire_format.h"

namespace varno::shell::dbus {

std::string BodyWriter::write(std::string_view plain) {
  return reads_markup() ? escape_markup(plain, MarkupPlace::text) : std::string(plain);
}

bool BodyWriter::reads_markup() {
  std::optional<std::string> owner_before;
  {
    std::lock_guard lock(mutex_);
    if (kept_) return kept_->markup;
    owner_before = owner_;
  }
  // Asked outside the lock: other notifications may go out meanwhile, and the watch may report.
  ServerCapabilities answer = ask_();
  // A server that does not say whether it reads markup is written to as one that does: literal entities on
  // a plain-text server are a blemish, while a notification's text read as markup could show the service's
  // text as elements or lose the body. Nearly every server reads markup, and one that cannot answer this
  // call is likely broken anyway.
  const bool markup = answer.body_markup.value_or(true);

  std::lock_guard lock(mutex_);
  // Without an answer, the silent server is the owner the watch named when we asked, or has named since.
  if (answer.owner.empty()) answer.owner = owner_before ? *owner_before : owner_.value_or("");
  // Kept only as the current owner's answer (the watch may have named another meanwhile); before the watch's
  // first report, until that report names someone else.
  if (!owner_ || (!answer.owner.empty() && answer.owner == *owner_)) {
    kept_ = Kept{.owner = std::move(answer.owner), .markup = markup};
  }
  return markup;
}

void BodyWriter::owner_changed(const std::string& owner) {
  std::lock_guard lock(mutex_);
  owner_ = owner;
  if (kept_ && (owner.empty() || kept_->owner != owner)) kept_.reset();
}

}  // namespace varno::shell::dbus
