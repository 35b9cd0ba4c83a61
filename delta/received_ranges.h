#pragma once
// The bytes of a package that a rebuild received by range and that are not yet part of a whole
// piece, kept beside the package file ("<package>.ranges") when a rebuild ends before the
// package is whole (stopped, or the server failed): the next run with resume on asks only for
// the rest. A text of lines, fields separated by one tab:
//
//   ZulUpdate-Ranges  1
//   package  <size>  <sha256>      the package they belong to, as its manifest names it
//   range    <offset>  <size>      bytes at their place in the package file
//
// The record is used only for the package it names; a record that does not read, names another
// package or claims more than the package holds is ignored. It is a hint: what it covers is
// still checked with the pieces' digests.
#include <cstdint>
#include <string>
#include <vector>

#include "package_manifest.h"
#include "range_plan.h"

namespace zul {

constexpr char kReceivedRangesSuffix[] = ".ranges";
// More ranges than a rebuild could leave behind (a few per request) are not read.
constexpr size_t kMaxReceivedRanges = 4096;

// Sorted by offset, joined where they touch, apart.
std::vector<ByteSpan> normalizedSpans(std::vector<ByteSpan> spans);

// The record's ranges for the package of `manifest`; empty when there is none that fits.
std::vector<ByteSpan> readReceivedRanges(const std::string& path, const PackageManifest& manifest);
// Writes the record whole (no record when `spans` is empty); throws std::system_error.
void writeReceivedRanges(const std::string& path, const PackageManifest& manifest,
                         const std::vector<ByteSpan>& spans);

// The parts of `span` that `kept` (normalized) does not cover, in order.
std::vector<ByteSpan> spansMissingFrom(const ByteSpan& span, const std::vector<ByteSpan>& kept);

}  // namespace zul
