// The HTTP test server runs inside the system's prebuilt cpp-httplib library, which is not
// built with ThreadSanitizer; its internal accesses cannot be seen as synchronised, so races
// reported inside that library are not ours to judge.
extern "C" const char *__tsan_default_suppressions() {
    return "race:libcpp-httplib.so\n";
}
