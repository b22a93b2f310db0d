#pragma once

#include <boost/property_tree/ptree.hpp>

// A large reply tree takes milliseconds to free. The web thread hands it over here once its text
// is written and frees it after the step that sends that text, so the client does not wait for it.
namespace retiredreply {

// Takes the tree's contents, leaving it empty; a tree still held from before is freed first.
void retire(boost::property_tree::ptree& tree);
// Called after every step of the web thread's loop: frees the held tree once a whole step has
// run since it was retired (the step that handled the request queues the reply, the next sends it).
void afterStep();
// Whether this thread still holds a retired tree.
bool holding();

}  // namespace retiredreply
