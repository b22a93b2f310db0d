#include "core/JsonTree.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

namespace jsontree {

char* generalChars(char* out, double value, int precision) {
    return std::to_chars(out, out + kNumberChars, value, std::chars_format::general, precision).ptr;
}

char* floatChars(char* out, float value) {
    return generalChars(out, value, 8);
}

char* fixed5Chars(char* out, double value) {
    return std::to_chars(out, out + kNumberChars, value, std::chars_format::fixed, 5).ptr;
}

std::string generalText(double value, int precision) {
    char buffer[kNumberChars];
    return std::string(buffer, generalChars(buffer, value, precision));
}

std::string floatText(float value) {
    char buffer[kNumberChars];
    return std::string(buffer, floatChars(buffer, value));
}

std::string doubleText(double value) {
    return generalText(value, 17);
}

std::string fixed5Text(double value) {
    char buffer[kNumberChars];
    return std::string(buffer, fixed5Chars(buffer, value));
}

namespace {
// Copying a prepared empty member allocates its node and child list; making one from scratch
// allocates two more that are freed at once. The prepared members sit in a small open-address
// table keyed by the key's address: a reply looks one up for every member it adds.
class PreparedMembers {
  public:
    const ptree::value_type& find(const char* staticKey) {
        std::size_t slot = slotOf(staticKey);
        for (std::size_t probe = 0; probe < kSlots; ++probe, slot = (slot + 1) & (kSlots - 1)) {
            if (keys[slot] == staticKey) {
                // The text is compared too, so a key that was not static after all still comes out right.
                if (std::strcmp(members[slot]->first.c_str(), staticKey) != 0)
                    members[slot].emplace(staticKey, ptree());
                return *members[slot];
            }
            if (keys[slot] == nullptr) {
                if (used == kMaxUsed) break;
                ++used;
                keys[slot] = staticKey;
                members[slot].emplace(staticKey, ptree());
                return *members[slot];
            }
        }
        // A full table: this key's member is made for this use only.
        overflow.emplace(staticKey, ptree());
        return *overflow;
    }

  private:
    static constexpr std::size_t kSlots = 512;           // a power of two
    static constexpr std::size_t kMaxUsed = kSlots / 2;  // short probe runs
    static std::size_t slotOf(const char* key) {
        return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(key) * 0x9E3779B97F4A7C15ull) >>
                                        55) &
               (kSlots - 1);
    }

    std::array<const char*, kSlots> keys{};
    std::array<std::optional<ptree::value_type>, kSlots> members;
    std::size_t used = 0;
    std::optional<ptree::value_type> overflow;
};

const ptree::value_type& emptyMember(const char* staticKey) {
    thread_local PreparedMembers prepared;
    return prepared.find(staticKey);
}
const ptree::value_type& emptyElement() {
    thread_local const ptree::value_type element("", ptree());
    return element;
}
}  // namespace

ptree& appendNode(ptree& parent, const char* staticKey) {
    return parent.push_back(emptyMember(staticKey))->second;
}

ptree& appendLeaf(ptree& parent, const char* staticKey, std::string text) {
    ptree& node = appendNode(parent, staticKey);
    node.data().swap(text);
    return node;
}

ptree& appendElement(ptree& parent) {
    return parent.push_back(emptyElement())->second;
}

ptree& appendElement(ptree& parent, std::string text) {
    ptree& node = appendElement(parent);
    node.data().swap(text);
    return node;
}

ptree& appendNode(ptree& parent, const std::string& key) {
    return parent.push_back(ptree::value_type(key, ptree()))->second;
}

ptree& appendLeaf(ptree& parent, const std::string& key, std::string text) {
    ptree& node = appendNode(parent, key);
    node.data().swap(text);
    return node;
}

ptree& appendMoved(ptree& parent, const std::string& key, ptree& child) {
    ptree& node = appendNode(parent, key);
    node.swap(child);
    return node;
}

}  // namespace jsontree
