// The local test servers come from the system's cpp-httplib library, which is not built with
// ThreadSanitizer; races it reports between its own worker threads are outside our code. Only
// reports whose stacks run through that library are suppressed.
extern "C" const char *__tsan_default_suppressions() {
    return "race:libcpp-httplib.so\n";
}
