// Whether a test's ceilings on CPU time and memory mean anything in this
// build. A sanitizer multiplies both (ASan's shadow memory, TSan's checks of
// every access), and the checked trees run beside the rest of the test
// command on a loaded machine: there a ceiling would judge the sanitizer and
// the load, not our code. The checked runs keep every other expectation.
#pragma once

namespace comdireta::test {

#ifdef COMDIRETA_SANITIZED
inline constexpr bool kResourceCeilings = false;
#else
inline constexpr bool kResourceCeilings = true;
#endif

}  // namespace comdireta::test
