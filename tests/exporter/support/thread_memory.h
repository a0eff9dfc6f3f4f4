// An allocator shim for the tests of a thread of the exporter's own that
// runs out of memory while the test's thread goes on allocating.
#ifndef QEL_TESTS_EXPORTER_THREAD_MEMORY_H
#define QEL_TESTS_EXPORTER_THREAD_MEMORY_H

namespace qel::test {

// While one lives, every allocation through operator new on a thread other
// than the one that made it fails with std::bad_alloc. A program that uses
// it takes this file's operator new, which otherwise hands every request to
// the one it replaces (the C++ library's, or a sanitizer's).
class OtherThreadsOutOfMemory {
public:
    OtherThreadsOutOfMemory();
    ~OtherThreadsOutOfMemory();
    OtherThreadsOutOfMemory(const OtherThreadsOutOfMemory &) = delete;
    OtherThreadsOutOfMemory &operator=(const OtherThreadsOutOfMemory &) = delete;
};

}  // namespace qel::test

#endif
