// Named points on the paths of identifiers and rows where a test build can kill its own process,
// as a power cut or `kill -9` would: QUELLMARK_CRASH_AT=name (or name@n, the n-th time the point
// is passed). The same points can hold the process up instead, as a slow disk or a busy machine
// would: QUELLMARK_PAUSE_AT=name:ms waits there ms milliseconds, the first time it is passed.
// Compiled to nothing outside the test build.
#pragma once

namespace quellmark {

#if defined(QUELLMARK_CRASH_POINTS)
void CrashPoint(const char* name);
#else
inline void CrashPoint(const char*) {}
#endif

}  // namespace quellmark
