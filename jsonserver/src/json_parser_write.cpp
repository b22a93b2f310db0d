#include "jsonserver/src/json_parser_write.h"

#include <algorithm>
#include <boost/property_tree/json_parser/error.hpp>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/JsonText.h"
#include "jsonserver/ReplyWorkers.h"

namespace {

using boost::property_tree::ptree;

// A node that cannot be JSON: data of its own beside children, or data at the root.
struct NotJson {};
// The text would pass the bound it was given.
struct TooLong {};

// Arrays of at least this many elements are written in groups side by side when workers are
// given: the aircraft of a full copy, not the few of a steady poll.
constexpr std::size_t kParallelArrayFrom = 1024;
constexpr std::size_t kElementsPerGroup = 64;
constexpr std::size_t kMaxKeptGroupBytes = 256 * 1024;

// The text of one tree, stored through a pointer into a string that is sized ahead and grows
// only when a piece would not fit; the string keeps its capacity from one reply to the next.
// The text starts at `start`, after what the string already holds. With `checked`, a node
// that cannot be JSON throws NotJson. With `grouped`, large arrays are written by the reply
// workers.
class JsonText {
  public:
    // The text may take at most maxBytes; beyond, TooLong is thrown.
    JsonText(std::string& out, std::size_t start, bool checked, bool grouped = false,
             std::size_t maxBytes = std::string::npos)
        : text(out),
          checked(checked),
          grouped(grouped),
          limit(maxBytes > std::string::npos - start ? std::string::npos : start + maxBytes) {
        text.resize(std::max<std::size_t>(text.capacity(), start + kFirstSize));
        base = &text[0];
        pos = base + start;
        end = base + std::min(text.size(), limit);
    }

    void node(const ptree& n, int indent) {
        if (checked && (indent == 0 || !n.empty()) && !n.data().empty()) throw NotJson();
        if (indent > 0) {
            if (n.empty()) {
                value(n.data());
                return;
            }
            // Arrays are written as such until a member with a name shows otherwise.
            if (n.front().first.empty() && array(n, indent)) return;
        }
        object(n, indent);
    }

    void put(char c) {
        room(1);
        *pos++ = c;
    }

    void finish() { text.resize(static_cast<std::size_t>(pos - base)); }

  private:
    static constexpr std::size_t kFirstSize = 256;

    // Room for bytes more; the end stops at the limit, so the bound costs nothing until reached.
    // exact: a long piece gets its room and a little for what follows, where doubling would touch
    // twice its size.
    void room(std::size_t bytes, bool exact = false) {
        if (static_cast<std::size_t>(end - pos) >= bytes) return;
        const std::size_t used = static_cast<std::size_t>(pos - base);
        if (bytes > limit - used) throw TooLong();
        const std::size_t size =
            std::min(limit, exact ? used + bytes + kFirstSize : std::max(text.size() * 2, used + bytes));
        // A new string takes exactly this capacity; a resize would round it up to twice the old one.
        std::string grown;
        grown.reserve(size);
        grown.append(base, used);
        grown.resize(size);
        text.swap(grown);
        base = &text[0];
        pos = base + used;
        end = base + std::min(text.size(), limit);
    }

    void value(const std::string& data) {
        const char* d = data.data();
        const std::size_t n = data.size();
        // A number or a boolean never needs escaping, so the raw text decides.
        if (jsontext::sentBare(d, n)) {
            room(n);
            std::memcpy(pos, d, n);
            pos += n;
            return;
        }
        quoted<true>(d, n);
    }

    void key(const std::string& name) {
        quoted<false>(name.data(), name.size(), 1);
        *pos++ = ':';
    }

    template <bool kValue>
    static std::size_t escapedSize(const char* text, std::size_t size) {
        return kValue ? jsontext::escapedValueSize(text, size) : jsontext::escapedKeySize(text, size);
    }

    // The text in quotes, escaped. A short text gets room for the worst case; a long one (an
    // outside service's reply) for exactly its escaped size, so the string grows by what it
    // needs rather than six times the text's size. Room is left for `after` more bytes.
    template <bool kValue>
    void quoted(const char* text, std::size_t size, std::size_t after = 0) {
        const std::size_t worst = size * jsontext::kMaxEscapeBytes + 2 + after;
        if (size > jsontext::kExactRoomFrom) {
            room(escapedSize<kValue>(text, size) + 2 + after, true);
        } else if (static_cast<std::size_t>(end - pos) < worst) {
            // Near a bound only what the text really takes counts.
            room(limit == std::string::npos ? worst : escapedSize<kValue>(text, size) + 2 + after);
        }
        *pos++ = '"';
        pos = kValue ? jsontext::escapeValue(pos, text, size) : jsontext::escapeKey(pos, text, size);
        *pos++ = '"';
    }

    void append(const std::string& piece) {
        room(piece.size());
        std::memcpy(pos, piece.data(), piece.size());
        pos += piece.size();
    }

    // False, with nothing written, when a member turns out to have a name.
    bool array(const ptree& n, int indent) {
        if (grouped && n.size() >= kParallelArrayFrom && ReplyWorkers::shared().threads() > 1)
            return groupedArray(n, indent);
        const std::size_t start = static_cast<std::size_t>(pos - base);
        put('[');
        bool first = true;
        for (const auto& child : n) {
            if (!child.first.empty()) {
                pos = base + start;
                return false;
            }
            if (!first) put(',');
            first = false;
            node(child.second, indent + 1);
        }
        put(']');
        return true;
    }

    // The same text as array(): the elements' texts are made in groups on the workers and
    // joined in order. A NotJson of any element leaves this text as the caller's catch finds it.
    bool groupedArray(const ptree& n, int indent) {
        // Kept by the writing thread; the workers reach them through these references.
        thread_local std::vector<const ptree*> keptElements;
        thread_local std::vector<std::string> keptGroups;
        std::vector<const ptree*>& elements = keptElements;
        std::vector<std::string>& groups = keptGroups;
        elements.clear();
        for (const auto& child : n) {
            if (!child.first.empty()) return false;
            elements.push_back(&child.second);
        }
        const std::size_t count = (elements.size() + kElementsPerGroup - 1) / kElementsPerGroup;
        if (groups.size() < count) groups.resize(count);
        const bool check = checked;
        ReplyWorkers::shared().run(count, [&elements, &groups, check, indent](std::size_t g) {
            std::string& out = groups[g];
            out.clear();
            JsonText part(out, 0, check);
            const std::size_t end = std::min(elements.size(), (g + 1) * kElementsPerGroup);
            for (std::size_t i = g * kElementsPerGroup; i < end; ++i) {
                if (i != g * kElementsPerGroup) part.put(',');
                part.node(*elements[i], indent + 1);
            }
            part.finish();
        });
        put('[');
        for (std::size_t g = 0; g < count; ++g) {
            if (g != 0) put(',');
            append(groups[g]);
            if (groups[g].capacity() > kMaxKeptGroupBytes) std::string().swap(groups[g]);
        }
        put(']');
        return true;
    }

    void object(const ptree& n, int indent) {
        put('{');
        bool first = true;
        for (const auto& child : n) {
            if (!first) put(',');
            first = false;
            key(child.first);
            node(child.second, indent + 1);
        }
        put('}');
    }

    std::string& text;
    const bool checked;
    const bool grouped;
    const std::size_t limit;  // in text, where the bound ends
    char* base;
    char* pos;
    char* end;
};

}  // namespace

bool verifyJson(const ptree& node, int depth) {
    if (depth == 0 && !node.data().empty()) return false;
    if (!node.data().empty() && !node.empty()) return false;
    for (const auto& child : node) {
        if (!verifyJson(child.second, depth + 1)) return false;
    }
    return true;
}

void writeJsonNode(std::ostream& stream, const ptree& node, int indent) {
    std::string out;
    JsonText text(out, 0, false);
    text.node(node, indent);
    text.finish();
    stream.write(out.data(), static_cast<std::streamsize>(out.size()));
}

void writeJsonText(std::string& out, const ptree& tree) {
    writeJsonText(out, tree, std::string::npos);
}

void writeJsonText(std::string& out, const ptree& tree, std::size_t maxBytes) {
    using boost::property_tree::json_parser::json_parser_error;
    // The tree is checked while it is written: the text goes after the string's old contents,
    // which stay as they were when the check fails, and replaces them when it passes.
    const std::size_t before = out.size();
    try {
        JsonText text(out, before, true, true, maxBytes);
        text.node(tree, 0);
        text.put('\n');
        text.finish();
    } catch (const NotJson&) {
        out.resize(before);
        throw json_parser_error("ptree contains data that cannot be represented in JSON format", "", 0);
    } catch (const TooLong&) {
        out.resize(before);
        throw std::length_error("JSON text longer than its bound");
    }
    out.erase(0, before);
}

void write_json_internal_tiny(std::ostream& stream, const ptree& tree) {
    using boost::property_tree::json_parser::json_parser_error;
    std::string out;
    writeJsonText(out, tree);
    stream.write(out.data(), static_cast<std::streamsize>(out.size()));
    stream.flush();
    if (!stream.good()) throw json_parser_error("write error", "", 0);
}
