#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

// A value not confirmed for longer than this is no longer shown as current.
constexpr uint32_t kFreshSeconds = 30;

// True when a value confirmed at `stamp` is still current at `now` (0: always).
// The age is unsigned on purpose: a stamp later than `now` counts as not fresh.
inline bool isFreshAt(uint32_t stamp, uint32_t now) {
    return now == 0 || now - stamp <= kFreshSeconds;
}

namespace timedvalue {
// Whether a new value replaces the stored one. Floats compare ordered, so a NaN never differs.
template <typename T>
inline bool differs(T stored, T incoming) {
    return stored != incoming;
}
template <>
inline bool differs<float>(float stored, float incoming) {
    return incoming < stored || incoming > stored;
}
}  // namespace timedvalue

// A value cell with its change stamps: `version` is the table's change counter at the
// last change (0: never set), `stamp` the time of the last confirming message and
// `staleVersion` the counter at which a reader found it stale (0: current).
template <typename T>
struct TimedValue {
    T value{};
    uint32_t version = 0;
    uint32_t stamp = 0;
    uint32_t staleVersion = 0;

    // Confirms the value at time t; reports whether it changed (or came back from stale).
    bool set(T newValue, uint32_t v, uint32_t t) {
        stamp = t;
        if (staleVersion != 0 || version == 0 || timedvalue::differs(value, newValue)) {
            value = newValue;
            version = v;
            staleVersion = 0;
            return true;
        }
        return false;
    }
    // Stores the value as changed whatever it was.
    void force(T newValue, uint32_t v, uint32_t t) {
        value = newValue;
        version = v;
        stamp = t;
        staleVersion = 0;
    }
    // Back to "never set".
    void reset() { *this = TimedValue(); }

    bool isSet() const { return version != 0; }
    bool isFresh(uint32_t now) const { return isFreshAt(stamp, now); }
    // Set, not stale, and holding `expected`.
    bool holds(T expected) const { return version != 0 && staleVersion == 0 && value == expected; }
};

// An entry of an aircraft's decoded detail fields; its kind is fixed when it is created.
struct FieldValue {
    enum Type : uint8_t { INT = 0, FLOAT = 1, BYTE = 2 };

    Type type = INT;
    union {
        int32_t i;
        float f;
        uint8_t b;
    } value{0};
    uint32_t version = 0;
    uint32_t stamp = 0;
    uint32_t staleVersion = 0;

    explicit FieldValue(Type kind = INT) : type(kind) {}

    bool setInt(uint32_t v, uint32_t t, int32_t newValue) {
        return apply(v, t, value.i != newValue, [&] { value.i = newValue; });
    }
    bool setByte(uint32_t v, uint32_t t, uint8_t newValue) {
        return apply(v, t, value.b != newValue, [&] { value.b = newValue; });
    }
    // Floats differ only beyond one single-precision epsilon of the larger magnitude.
    bool setFloat(uint32_t v, uint32_t t, float newValue) {
        constexpr float kEpsilon = 1.1920929e-7f;
        const float old = value.f;
        const float a = std::fabs(newValue);
        const float b = std::fabs(old);
        // std::fmax(a, b) without the library call: a NaN yields the other operand.
        const float larger = b != b ? a : (a > b ? a : b);
        const bool changed = std::fabs(newValue - old) > kEpsilon * larger;
        return apply(v, t, changed, [&] { value.f = newValue; });
    }

    bool isSet() const { return version != 0; }
    bool isFresh(uint32_t now) const { return isFreshAt(stamp, now); }
    // The value as a number whatever its kind.
    double number() const { return type == FLOAT ? value.f : type == BYTE ? value.b : value.i; }

  private:
    template <typename Store>
    bool apply(uint32_t v, uint32_t t, bool differs, Store&& store) {
        stamp = t;
        if (staleVersion != 0 || version == 0 || differs) {
            store();
            version = v;
            staleVersion = 0;
            return true;
        }
        return false;
    }
};

// A text cell with the same stamps as TimedValue.
struct TimedString {
    std::string value;
    uint32_t version = 0;
    uint32_t stamp = 0;
    uint32_t staleVersion = 0;

    bool set(const std::string& newValue, uint32_t v, uint32_t t) {
        return set(newValue.data(), newValue.size(), v, t);
    }
    bool set(const char* text, std::size_t length, uint32_t v, uint32_t t) {
        stamp = t;
        if (staleVersion != 0 || version == 0 || value.size() != length ||
            (length != 0 && std::memcmp(value.data(), text, length) != 0)) {
            value.assign(text, length);
            version = v;
            staleVersion = 0;
            return true;
        }
        return false;
    }
    void reset() {
        value.clear();
        version = 0;
        stamp = 0;
        staleVersion = 0;
    }

    bool isSet() const { return version != 0; }
    bool isFresh(uint32_t now) const { return isFreshAt(stamp, now); }
};
