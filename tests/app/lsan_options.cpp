// Points LeakSanitizer at the project's suppressions, so that both the test runs and ctest's test
// discovery (which runs the program outside any test environment) read them.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0:suppressions=" ORVIK_LSAN_SUPPRESSIONS;
}
