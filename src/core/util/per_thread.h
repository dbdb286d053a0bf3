#pragma once

#include <QThreadStorage>

// One T per thread: made on the thread's first call of local(), deleted by Qt when the thread
// finishes. For per-thread caches (a parser's buffers, compiled patterns) that must not be shared
// between the workers.
//
// Why not a thread_local: the Windows build's compiler (MinGW-w64) emulates thread-local storage
// and frees a thread's emulated storage before it runs the destructors of that thread's
// thread_local objects (GCC bug 80816), so a thread_local with a destructor is destroyed from
// freed memory whenever a thread ends. A thread_local is fine where the type has no destructor to
// run (a pointer, a number): those are asserted with std::is_trivially_destructible where they
// are declared.
template <typename T> class PerThread {
public:
    T& local() {
        if (!storage_.hasLocalData())
            storage_.setLocalData(new T());
        return *storage_.localData();
    }

private:
    QThreadStorage<T*> storage_;
};
