#include "main/run.h"

#ifndef VARNO_DESKTOP_URL
#error "VARNO_DESKTOP_URL is compiled in"
#endif

int main(int argc, char** argv) {
  const varno::app::BuildConfig build{
      .service_origin = VARNO_DESKTOP_URL,
#ifdef NDEBUG
      .debug = false,
#else
      .debug = true,
#endif
  };
  return varno::app::run(argc, argv, build);
}
