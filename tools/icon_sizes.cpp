// varno-icon-sizes: the application image in the hicolor theme's sizes.
//
//   varno-icon-sizes IMAGE.png FOLDER NAME SIZE...
//
// Writes FOLDER/<SIZE>x<SIZE>/apps/NAME.png for each SIZE, scaled from IMAGE.png.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Prints one line to stderr and returns 1, so a caller can use the result directly as the exit
// status. Takes ownership of error and frees it; with null the message is just "failed".
int fail(const std::string& what, GError* error) {
  std::fprintf(stderr, "varno-icon-sizes: %s: %s\n", what.c_str(), error ? error->message : "failed");
  if (error) g_error_free(error);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: varno-icon-sizes IMAGE.png FOLDER NAME SIZE...\n");
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!image) return fail(argv[1], error);
  int status = 0;
  for (int i = 4; i < argc && status == 0; ++i) {
    // atoi gives 0 for text with no leading number, so the check below rejects it along with
    // negatives; "48px" still passes as 48.
    const int size = std::atoi(argv[i]);
    if (size <= 0) {
      status = fail(std::string("bad size ") + argv[i], nullptr);
      break;
    }
    const std::string edge = std::to_string(size);
    const std::filesystem::path folder = std::filesystem::path(argv[2]) / (edge + "x" + edge) / "apps";
    std::filesystem::create_directories(folder);
    const std::string file = (folder / (std::string(argv[3]) + ".png")).string();
    // Both sides become size, so a non-square image is stretched. Each size starts from the full
    // image, not the previous result.
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(image, size, size, GDK_INTERP_HYPER);
    // A null scaled leaves error null. After a failure, the nonzero status ends the loop, so the
    // freed error isn't used again.
    if (!scaled || !gdk_pixbuf_save(scaled, file.c_str(), "png", &error, nullptr)) status = fail(file, error);
    if (scaled) g_object_unref(scaled);
  }
  g_object_unref(image);
  return status;
}
