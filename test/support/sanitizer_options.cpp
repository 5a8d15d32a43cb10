// Sanitizer defaults for the test binary: huge allocation requests return NULL, as
// they do from the plain allocator, so that allocation failure paths can be tested.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
