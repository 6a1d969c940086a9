#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace tessaly {

// Property lists (binary and XML forms) from files the system does not own,
// such as a phone backup's Info.plist, parsed with libplist without letting
// the bytes crash, abort or stall the process. libplist recurses once per
// nesting level (a plist nested 100,000 deep exhausts the stack), checks a
// binary plist's references for cycles in time that grows with the square of
// the depth, expands shared binary objects once per reference (a few hundred
// bytes can name billions of nodes) and trusts the binary form's offsets and
// lengths in places. So the binary form is checked in full before libplist
// sees it, the XML form's nesting is bounded before and measured after
// parsing, and a tree that is too deep is released without recursion.
namespace PropertyList {

// Deeper nesting than any property list the system reads, far below what
// could exhaust a stack.
inline constexpr size_t maximumDepth = 128;
// Objects a binary plist may expand to, references counted each time.
inline constexpr size_t maximumObjects = 250000;
inline constexpr size_t maximumBytes = size_t{64} << 20;

// Releases a libplist tree of any depth without recursion.
struct NodeDeleter {
  void operator()(void* node) const;
};
// A libplist node (plist_t) that owns its tree.
using Node = std::unique_ptr<void, NodeDeleter>;

// Whether bytes in the binary form ("bplist00") are sound: a trailer whose
// sizes and offsets lie in the file, objects of known types whose contents
// and references stay inside it, dictionary keys that are strings, nesting
// within maximumDepth (which also rules out reference cycles) and at most
// maximumObjects objects reached.
bool binaryFormIsSound(std::string_view bytes);

// Whether the XML form's array and dict elements nest within maximumDepth,
// by a scan of the tags; comments are skipped.
bool xmlNestingIsBounded(std::string_view bytes);

// The top level of a property list in either form, or null when the bytes
// are refused by the checks above, do not parse, or nest too deep.
Node parse(std::string_view bytes);

}  // namespace PropertyList
}  // namespace tessaly
