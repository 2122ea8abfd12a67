// ThreadOwned: an object each thread has its own of, made on the thread's
// first use and deleted when the thread ends, for the per-thread state that
// owns memory (the file failure record, the key scratch buffers).
//
// Why not a plain thread_local with a destructor: in the Windows build the
// compiler emulates thread-local storage, and at a thread's end that storage
// is freed before the destructors of the thread_local objects in it run, so
// those destructors read freed memory (and free whatever pointer the heap has
// written over a string's). Here the object lives on the heap; the thread's
// slot holds only a raw pointer, which needs no destructor, and the end of the
// thread hands that pointer to a fiber-local storage callback, which deletes
// it without touching the emulated storage. Elsewhere the thread's destructor
// list deletes it, as it is sound there.
//
// Costs: one thread-local load and a test per access; one allocation per
// thread and object kind. When the slot cannot be had on Windows (no free
// fiber-local index), the object is still made and serves; it is then not
// freed when its thread ends.
#pragma once

#include <new>

#ifdef _WIN32
#include "host/windows/Win32.h"
#endif

namespace tnl::detail {

/// The calling thread's own T. `Tag` tells apart objects of the same type
/// that serve different purposes (and so must never be the same object).
template <class T, class Tag = T>
class ThreadOwned {
  public:
    /// The thread's object, or nullptr when the thread has made none.
    static T* find() noexcept { return current; }

    /// The thread's object, made (value-initialised) at its first use.
    /// Throws std::bad_alloc when it cannot be made.
    static T& get() {
        if (current == nullptr) adopt(new T());
        return *current;
    }

    /// As get(), or nullptr when there is no memory to make it.
    static T* tryGet() noexcept {
        if (current == nullptr) {
            T* made = new (std::nothrow) T();
            if (made == nullptr) return nullptr;
            adopt(made);
        }
        return current;
    }

  private:
    static void adopt(T* made) noexcept {
#ifdef _WIN32
        static const DWORD slot = FlsAlloc(&release);
        if (slot != FLS_OUT_OF_INDEXES) FlsSetValue(slot, made);
#else
        thread_local Owner owner;
#endif
        current = made;
    }

#ifdef _WIN32
    static void WINAPI release(void* object) noexcept {
        delete static_cast<T*>(object);
    }
#else
    struct Owner {
        ~Owner() {
            delete current;
            current = nullptr;
        }
    };
#endif

    static inline thread_local constinit T* current = nullptr;
};

}  // namespace tnl::detail
