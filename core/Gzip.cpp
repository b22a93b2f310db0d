#include "core/Gzip.h"

#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>

void gunzipBuffer(const std::vector<char>& input, std::vector<char>& output) {
    namespace io = boost::iostreams;
    io::filtering_ostream chain;
    chain.push(io::gzip_decompressor());
    chain.push(io::back_inserter(output));
    // Errors found while writing or while flushing at the end both surface as exceptions.
    chain.exceptions(std::ios::badbit | std::ios::failbit);
    chain.write(input.data(), static_cast<std::streamsize>(input.size()));
    chain.reset();
}

void gunzipString(const std::string& input, std::string& output) {
    std::vector<char> in(input.begin(), input.end());
    std::vector<char> out;
    gunzipBuffer(in, out);
    output.assign(out.begin(), out.end());
}
