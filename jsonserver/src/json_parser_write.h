#pragma once

// The JSON writer of every reply. Values are stored as text; the writer sends a value bare when
// its text is a JSON number or a boolean, so clients get numbers without a typed model here.

#include <boost/property_tree/ptree.hpp>
#include <ostream>
#include <string>

// Checks the tree, writes it compactly followed by one newline and flushes. Throws
// json_parser_error when the tree cannot be JSON (nothing written) or the stream failed.
void write_json_internal_tiny(std::ostream& stream, const boost::property_tree::ptree& tree);

// The same text as write_json_internal_tiny, replacing the contents of `out`; a string kept
// between replies keeps its capacity. Throws json_parser_error when the tree cannot be JSON.
void writeJsonText(std::string& out, const boost::property_tree::ptree& tree);
// The same with the text bounded: a tree whose text would be longer than maxBytes throws
// std::length_error, leaving `out` as it was, before the writer has taken much more than that.
void writeJsonText(std::string& out, const boost::property_tree::ptree& tree, std::size_t maxBytes);

// False when the root holds data, or any node holds both data and children.
bool verifyJson(const boost::property_tree::ptree& node, int depth);

// Writes one node; indent is 0 for the root and one more per nesting level.
void writeJsonNode(std::ostream& stream, const boost::property_tree::ptree& node, int indent);
