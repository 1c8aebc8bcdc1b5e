// A bound on what the general entities of a document's internal DTD subset
// can make the XML library build. The library's own limit counts
// expansions, not their size: one entity of a few kilobytes referenced ten
// thousand times stays under any useful count and still costs tens of
// megabytes of text (twice that as 16-bit characters, more as DOM nodes).
//
// The document's text is read before it is parsed: the general entities
// declared in the internal subset (also those inside the literal values of
// parameter entities, which may be expanded into declarations) with the
// text each expands to, nested references followed and cycles counted as
// without end, then every reference to them after the subset, in content,
// in attribute values and in attribute defaults (counted once per element
// of the document). Every figure is an upper bound: the raw text of a value
// is counted, character references as written. Documents without an
// internal subset add nothing. The work is linear in the document's size,
// so the time to refuse is bounded as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Bytes the document's entity references can add when expanded; at most
// ullCap + 1 (counting stops past the cap).
std::uint64_t XMLEntityExpansionBytes(std::string_view doc, std::uint64_t ullCap);

// server.ini [System] MaxXMLEntityExpansionBytes (default 1048576, 0 to
// 2^32; read once per process): the most a document's entity references may
// add before it is refused.
std::uint64_t GetMaxXMLEntityExpansionBytes();
