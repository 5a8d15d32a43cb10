// Field values as the tools move them through TIFFGetField and TIFFSetField.
//
// The library's set and get calls take different arguments for each kind of
// field: the standard fields with members of their own each have a fixed form
// (one 16-bit value, two of them, three colour map tables, ...), the others
// (text tags, EXIF tags, tags unknown to the library) take a form decided by
// their descriptor's type, counts and passcount. FieldValue holds any of them
// as a plain array of values so that a value can be read from one directory
// and set in another, or parsed from a command line and checked first.
#ifndef VARNEX_TOOLS_TOOL_FIELDS_H
#define VARNEX_TOOLS_TOOL_FIELDS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "tiffio.h"

namespace varnex_tools {

// The argument forms of the standard fields (TIFF 6.0 baseline and extension
// tags with members of their own in the directory).
enum class Shape {
  kCustom,        // not a standard field: the descriptor decides
  kUInt16,        // one 16-bit value
  kUInt32,        // one 32-bit value
  kDouble,        // one floating value
  kPair16,        // two 16-bit values
  kFloat6,        // six floats (ReferenceBlackWhite)
  kColorMap,      // three tables of 2^BitsPerSample 16-bit values
  kTransfer,      // one or three tables of 2^BitsPerSample 16-bit values
  kInkNames,      // SamplesPerPixel names
  kExtraSamples,  // a count and that many 16-bit values
  kStructure,     // describes where the image data or other directories lie
};

Shape shapeOf(uint32 tag);

// A field's values in memory: numbers as doubles and integers (whichever the
// type needs), text as one string per name.
struct FieldValue {
  TIFFDataType type = TIFF_NOTYPE;
  std::vector<double> reals;    // FLOAT, DOUBLE, RATIONAL, SRATIONAL
  std::vector<int64_t> ints;    // signed integer types
  std::vector<uint64_t> uints;  // unsigned integer types, BYTE and UNDEFINED
  std::string text;             // ASCII (may hold NULs), InkNames joined with NULs
  size_t count() const;
};

// The element type of a standard field's values, for parsing and messages.
TIFFDataType standardType(Shape shape);

// Reads the field `tag` of the current directory of `tif` into `*v`.
// Returns false when it is not present or cannot be read.
bool getField(TIFF* tif, uint32 tag, FieldValue* v);

// Sets the field `tag` of the current directory of `tif` from `v`, whose
// number of values must already fit the field (see expectedCount).
// Returns the library's result.
int setField(TIFF* tif, uint32 tag, const FieldValue& v);

// The number of values the field takes in the current directory: a fixed
// number, or 0 for "any number from 1 on". Sets *what to a description for
// messages ("1 value", "3 values (one per sample)", ...).
uint32_t expectedCount(TIFF* tif, uint32 tag, std::string* what);

// Parses `args` as values of type `type` into `*v`. On a bad value returns
// false and describes it in *why.
bool parseValues(TIFFDataType type, const std::vector<std::string>& args, FieldValue* v,
                 std::string* why);

// The type name ("SHORT", "RATIONAL", ...), or "unknown".
const char* typeName(TIFFDataType type);

}  // namespace varnex_tools

#endif  // VARNEX_TOOLS_TOOL_FIELDS_H
