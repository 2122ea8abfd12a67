// Objects whose default values lead on to other values, for the tests of how
// deep the library follows them: a Link stands for whatever it links to
// (itself, another Link, a plain value); an Echo stands for the text of what
// it links to, so that following it recurses through toText(). Also a way to
// run a test body on a thread with a small stack.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#endif

#include <tarnel/value/Object.h>
#include <tarnel/value/Variant.h>

namespace tnl::test {

class Link : public Object {
  public:
    std::u16string typeName() const override { return u"Link"; }
    bool hasDefaultValue() const override { return true; }
    Variant defaultValue() const override { return next; }
    Variant next;
};

class Echo : public Object {
  public:
    std::u16string typeName() const override { return u"Echo"; }
    bool hasDefaultValue() const override { return true; }
    Variant defaultValue() const override { return Variant(next.toText()); }
    Variant next;
};

// `length` objects of type T, each leading to the next, the last to `end`.
template <class T>
Variant chainOf(std::size_t length, const Variant& end) {
    Variant head = end;
    for (std::size_t i = 0; i < length; ++i) {
        auto link = std::make_shared<T>();
        link->next = std::move(head);
        head = Variant(link);
    }
    return head;
}

// A Link that leads to itself, and two that lead to each other. The cycles
// are broken when the fixture goes, so that nothing leaks.
struct SelfReferences {
    std::shared_ptr<Link> self = std::make_shared<Link>();
    std::shared_ptr<Link> first = std::make_shared<Link>();
    std::shared_ptr<Link> second = std::make_shared<Link>();
    SelfReferences() {
        self->next = Variant(self);
        first->next = Variant(second);
        second->next = Variant(first);
    }
    ~SelfReferences() {
        self->next = Variant();
        first->next = Variant();
    }
    SelfReferences(const SelfReferences&) = delete;
    SelfReferences& operator=(const SelfReferences&) = delete;
};

// Runs `body` on a thread whose stack is `bytes` long where the platform lets
// a thread's stack size be chosen, else on an ordinary thread.
inline void onThreadWithStack(std::size_t bytes, const std::function<void()>& body) {
#if defined(__unix__) || defined(__APPLE__)
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, bytes);
    pthread_t thread;
    auto run = [](void* f) -> void* {
        (*static_cast<const std::function<void()>*>(f))();
        return nullptr;
    };
    if (pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)) == 0) {
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attributes);
        return;
    }
    pthread_attr_destroy(&attributes);
#else
    (void)bytes;
#endif
    std::thread(body).join();
}

}  // namespace tnl::test
