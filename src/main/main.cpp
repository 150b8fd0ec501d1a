/*
 * Gathers the compile-time settings into one BuildConfig and hands it to run; a build without the
 * service address, update address or update key doesn't compile.
 */
#include "main/run.h"
#include "preferences/machine_policies.h"
#ifdef VARNO_TEST_ROOT
#include "main/test_root.h"
#endif

#ifndef VARNO_DESKTOP_URL
#error "VARNO_DESKTOP_URL is compiled in"
#endif
#if !defined(VARNO_UPDATE_URL) || !defined(VARNO_UPDATE_PUBKEY)
#error "The update source is compiled in"
#endif
#ifndef VARNO_POLICY_FILE
// Without an override the policy file is the one preferences names.
#define VARNO_POLICY_FILE varno::preferences::machine_policy_file
#endif

int main(int argc, char** argv) {
  const varno::app::BuildConfig build{
      .service_origin = VARNO_DESKTOP_URL,
// A test program built with LOCAL_HTTP talks to the stand-in on the loopback host in optimised builds too.
#if defined(NDEBUG) && !defined(VARNO_LOCAL_HTTP)
      .debug = false,
#else
      .debug = true,
#endif
      .policy_file = VARNO_POLICY_FILE,
      .update_url = VARNO_UPDATE_URL,
      .update_public_key = VARNO_UPDATE_PUBKEY,
#ifdef VARNO_MOCK_CAPTURE_DEVICES
      .mock_capture_devices = true,
#endif
#ifdef VARNO_TEST_ROOT
      .extra_roots = {reinterpret_cast<const char*>(varno::context::test_root().data()),
                      varno::context::test_root().size()},
#endif
  };
  // run ends the process itself, so `build` stays alive for as long as its values are used.
  varno::app::run(argc, argv, build);
}
