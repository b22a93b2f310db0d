#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstddef>

#include "jsonserver/HttpResponse.h"

class ReplyBudget;

// The JSON text of an "api" reply, one text for every request it answers. Counted against
// `budget` when one is given, from when it is written until the last request that holds it has
// let it go (expectedBytes: about the size of a tree's text, so that it is sized ahead); null when
// the budget cannot hold it. A tree the writer refuses gives the text of "Invalid api reponse".
HttpResponse::Piece proxyReplyText(const boost::property_tree::ptree& reply, std::size_t expectedBytes,
                                   ReplyBudget* budget);

// The texts of {"data": text, "status": "OK"} and {"message": text, "status": "ERROR"}.
boost::property_tree::ptree proxyDataReply(std::string text);
boost::property_tree::ptree proxyDataReply(boost::property_tree::ptree tree);
boost::property_tree::ptree proxyErrorReply(const std::string& message);

constexpr const char* kInvalidApiReply = "Invalid api reponse";
