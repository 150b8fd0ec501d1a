#pragma once

// Shared by the probe program and the tests that start it.
namespace varno::shell::probe {

inline constexpr const char* kAppId = "test.varno.probe";
// The first line of the instance; every later line is one hand-over.
inline constexpr const char* kListening = "listening";
// Exit code of a launch that could neither become the instance nor hand over.
inline constexpr int kClaimFailed = 3;
// Milliseconds the instance gives a later launch's connection, in place of the program's own.
inline constexpr const char* kDeadlineVariable = "VARNO_PROBE_CONNECTION_DEADLINE_MS";

}  // namespace varno::shell::probe
