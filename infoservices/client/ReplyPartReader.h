#pragma once

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <cstddef>
#include <functional>
#include <utility>

// Completion condition for read_until: complete(data, size) gives the length of the finished
// part (a status line, a reply head) at the start of the buffer, or 0 while it is not there yet.
struct ReplyPartMatcher {
    std::function<std::size_t(const char*, std::size_t)> complete;
    using iterator = boost::asio::buffers_iterator<boost::asio::streambuf::const_buffers_type>;
    std::pair<iterator, bool> operator()(iterator begin, iterator end) const {
        // A streambuf's data is one contiguous region.
        const std::size_t size = static_cast<std::size_t>(end - begin);
        const std::size_t length = size ? complete(&*begin, size) : 0;
        if (length == 0) return {end, false};
        return {begin + static_cast<std::ptrdiff_t>(length), true};
    }
};

namespace boost {
namespace asio {
template <>
struct is_match_condition<ReplyPartMatcher> : public boost::true_type {};
}  // namespace asio
}  // namespace boost

// Reads into buffer until complete() finds its part; a buffer full before that gives not_found.
template <typename Stream, typename Handler>
void asyncReadReplyPart(Stream& stream, boost::asio::streambuf& buffer,
                        std::function<std::size_t(const char*, std::size_t)> complete, Handler&& done) {
    boost::asio::async_read_until(stream, buffer, ReplyPartMatcher{std::move(complete)},
                                  std::forward<Handler>(done));
}
