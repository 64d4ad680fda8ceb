#pragma once

// What a case's entry is held in: any copyable callable of the signature. Small callables
// (function pointers, lambdas that capture a pointer or two) are kept in place, larger ones on
// the heap. Only the callables a suite hands over itself make code in the suite: the registration
// macros hand the library plain function pointers.

#include <new>
#include <type_traits>
#include <utility>

namespace verdict::detail {

// Calling an entry that holds nothing throws std::bad_function_call.
[[noreturn]] void empty_entry_called();

template <class Signature>
class Entry;

// What an entry can hold: a copyable callable that gives back what the entry does, other than an
// entry itself.
template <class F, class Holder, class R, class... Args>
concept Holdable = !std::is_same_v<std::remove_cvref_t<F>, Holder> &&
                   std::is_copy_constructible_v<std::decay_t<F>> &&
                   std::is_invocable_r_v<R, std::decay_t<F>&, Args...>;

template <class R, class... Args>
class Entry<R(Args...)> {
public:
    Entry() noexcept = default;

    template <Holdable<Entry, R, Args...> F>
    Entry(F&& callable) : ops_(&ops_of<std::decay_t<F>>) {
        using Held = std::decay_t<F>;
        if constexpr (in_place<Held>) {
            ::new (static_cast<void*>(storage_.local)) Held(std::forward<F>(callable));
        } else {
            storage_.heap = new Held(std::forward<F>(callable));
        }
    }

    Entry(const Entry& other) : ops_(other.ops_) {
        if (ops_ != nullptr) {
            ops_->copy(other.storage_, storage_);
        }
    }
    Entry(Entry&& other) noexcept : ops_(other.ops_) {
        if (ops_ != nullptr) {
            ops_->move(other.storage_, storage_);
            other.ops_ = nullptr;
        }
    }
    Entry& operator=(const Entry& other) {
        if (this != &other) {
            Entry copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    Entry& operator=(Entry&& other) noexcept {
        if (this != &other) {
            reset();
            if (other.ops_ != nullptr) {
                other.ops_->move(other.storage_, storage_);
                ops_ = std::exchange(other.ops_, nullptr);
            }
        }
        return *this;
    }
    ~Entry() { reset(); }

    explicit operator bool() const noexcept { return ops_ != nullptr; }

    R operator()(Args... args) const {
        if (ops_ == nullptr) {
            empty_entry_called();
        }
        return ops_->call(storage_, std::forward<Args>(args)...);
    }

private:
    union Storage {
        void* heap;
        alignas(void*) unsigned char local[2 * sizeof(void*)];
    };

    struct Ops {
        R (*call)(Storage& storage, Args&&... args);
        void (*copy)(Storage& from, Storage& to);
        void (*move)(Storage& from, Storage& to) noexcept; // leaves `from` empty
        void (*destroy)(Storage& storage) noexcept;
    };

    template <class Held>
    static constexpr bool
        in_place = sizeof(Held) <= sizeof(Storage) &&
                   alignof(Held) <= alignof(Storage) && std::is_nothrow_move_constructible_v<Held>;

    template <class Held>
    static Held* held(Storage& storage) noexcept {
        if constexpr (in_place<Held>) {
            return std::launder(reinterpret_cast<Held*>(storage.local));
        } else {
            return static_cast<Held*>(storage.heap);
        }
    }

    template <class Held>
    static R call_held(Storage& storage, Args&&... args) {
        return static_cast<R>((*held<Held>(storage))(std::forward<Args>(args)...));
    }

    template <class Held>
    static void copy_held(Storage& from, Storage& to) {
        if constexpr (in_place<Held>) {
            ::new (static_cast<void*>(to.local)) Held(*held<Held>(from));
        } else {
            to.heap = new Held(*held<Held>(from));
        }
    }

    template <class Held>
    static void move_held(Storage& from, Storage& to) noexcept {
        if constexpr (in_place<Held>) {
            Held* const source = held<Held>(from);
            ::new (static_cast<void*>(to.local)) Held(std::move(*source));
            source->~Held();
        } else {
            to.heap = from.heap;
        }
    }

    template <class Held>
    static void destroy_held(Storage& storage) noexcept {
        if constexpr (in_place<Held>) {
            held<Held>(storage)->~Held();
        } else {
            delete held<Held>(storage);
        }
    }

    template <class Held>
    static constexpr Ops ops_of = {&call_held<Held>, &copy_held<Held>, &move_held<Held>,
                                   &destroy_held<Held>};

    void reset() noexcept {
        if (ops_ != nullptr) {
            ops_->destroy(storage_);
            ops_ = nullptr;
        }
    }

    // Mutable: a call through a const entry calls its callable as a non-const object.
    mutable Storage storage_{};
    const Ops* ops_ = nullptr;
};

} // namespace verdict::detail
