// Directory printing: a human-readable report of the current directory.
//
// The report's wording is stable: tools and users compare reports, so every
// line below keeps its exact text and format.

#include <string.h>

#include "tiffiop.h"

namespace {

// Indexed directly by the photometric value, so an entry's position is its meaning and the list
// can have no gaps. Entry 7 fills such a gap with the same text printUnnamed would give for 7.
const char* const photoNames[] = {
    "min-is-white",                       // 0
    "min-is-black",                       // 1
    "RGB color",                          // 2
    "palette color (RGB from colormap)",  // 3
    "transparency mask",                  // 4
    "separated",                          // 5
    "YCbCr",                              // 6
    "7 (0x7)",                            // 7
    "CIE L*a*b*",                         // 8
    "ICC L*a*b*",                         // 9
    "ITU L*a*b*",                         // 10
};
// Derived from the table, so the range check in TIFFPrintDirectory follows the list when entries
// are added. With 11 entries, values 0 to 10 may be used as an index.
constexpr unsigned kNumPhotoNames = sizeof(photoNames) / sizeof(photoNames[0]);

// Indexed by the orientation value. The first entry keeps the named orientations at positions 1 to
// 8 and reads as printUnnamed would print 0.
const char* const orientNames[] = {
    "0 (0x0)",
    "row 0 top, col 0 lhs",
    "row 0 top, col 0 rhs",
    "row 0 bottom, col 0 rhs",
    "row 0 bottom, col 0 lhs",
    "row 0 lhs, col 0 top",
    "row 0 rhs, col 0 top",
    "row 0 rhs, col 0 bottom",
    "row 0 lhs, col 0 bottom",
};
constexpr unsigned kNumOrientNames = sizeof(orientNames) / sizeof(orientNames[0]);

// A value without a name.
void printUnnamed(FILE* fd, unsigned v) { fprintf(fd, "%u (0x%x)\n", v, v); }

// Names of the enumerated values of a field, in no particular order.
struct ValueName {
  unsigned value;
  // Printed verbatim, so any blank that must precede the name belongs in the string itself, as in
  // resUnitNames.
  const char* name;
};

// These names follow the two resolution numbers on the same line with nothing printed between,
// which is why each one starts with a space.
const ValueName resUnitNames[] = {
    {RESUNIT_NONE, " (unitless)"},
    {RESUNIT_INCH, " pixels/inch"},
    {RESUNIT_CENTIMETER, " pixels/cm"},
};
const ValueName sampleFormatNames[] = {
    {SAMPLEFORMAT_UINT, "unsigned integer"},
    {SAMPLEFORMAT_INT, "signed integer"},
    {SAMPLEFORMAT_IEEEFP, "IEEE floating point"},
    {SAMPLEFORMAT_VOID, "void"},
    {SAMPLEFORMAT_COMPLEXINT, "complex signed integer"},
    {SAMPLEFORMAT_COMPLEXIEEEFP, "complex IEEE floating point"},
};
const ValueName extraSampleNames[] = {
    {EXTRASAMPLE_UNSPECIFIED, "unspecified"},
    {EXTRASAMPLE_ASSOCALPHA, "assoc-alpha"},
    {EXTRASAMPLE_UNASSALPHA, "unassoc-alpha"},
};
const ValueName threshholdingNames[] = {
    {THRESHHOLD_BILEVEL, "bilevel art scan"},
    {THRESHHOLD_HALFTONE, "halftone or dithered scan"},
    {THRESHHOLD_ERRORDIFFUSE, "error diffused"},
};
const ValueName fillOrderNames[] = {
    {FILLORDER_MSB2LSB, "msb-to-lsb"},
    {FILLORDER_LSB2MSB, "lsb-to-msb"},
};
const ValueName ycbcrPositionNames[] = {
    {YCBCRPOSITION_CENTERED, "centered"},
    {YCBCRPOSITION_COSITED, "cosited"},
};
const ValueName planarConfigNames[] = {
    {PLANARCONFIG_CONTIG, "single image plane"},
    {PLANARCONFIG_SEPARATE, "separate image planes"},
};

// The name of v in the table, or nullptr.
template <size_t N>
const char* nameOf(const ValueName (&names)[N], unsigned v) {
  // A linear scan, so table order has no effect as long as values are distinct. Gaps and large
  // values are fine here, unlike in the tables indexed by position.
  for (const ValueName& n : names)
    if (n.value == v) return n.name;
  // The null result leaves the fallback text to the caller: printNamed ends the line, while the
  // resolution unit and extra sample printers stay on it.
  return nullptr;
}

// The value's name and a newline, or the value in decimal and hexadecimal.
template <size_t N>
void printNamed(FILE* fd, const ValueName (&names)[N], unsigned v) {
  // Both branches end the line, so a caller prints only the label first. Code that must go on
  // writing on the same line has to call nameOf itself.
  const char* name = nameOf(names, v);
  if (name != nullptr)
    fprintf(fd, "%s\n", name);
  else
    printUnnamed(fd, v);
}

// Entries in each colour map or transfer function table: 2 to the
// BitsPerSample, as the directory stores them. The tables are dropped when
// BitsPerSample changes, so a table that is present always has this size.
long colorTableEntries(const TIFFDirectory* td) {
  // With 8 bits per sample this gives 1 << 8 = 256 entries, with 16 bits 65536. From 62 bits up
  // the result is 0, and the loops that use it as their limit then print no entries.
  return td->td_bitspersample < 62 ? 1L << td->td_bitspersample : 0;
}

// Number of values held in the custom value list for `tag`, or -1 when the
// tag has no entry. Used to keep the printers inside the stored block even
// when a client descriptor announces more values than were stored.
int storedCustomCount(TIFF* tif, uint32 tag) {
  const TIFFDirectory* td = &tif->tif_dir;
  // The first entry with the tag decides. A stored count of 0 is returned as 0, which callers must
  // keep apart from -1: the first means an empty value in the list, the second that the value, if
  // there is one, comes from elsewhere.
  for (int i = 0; i < td->td_customValueCount; i++) {
    if (td->td_customValues[i].info != nullptr && td->td_customValues[i].info->field_tag == tag)
      return td->td_customValues[i].count;
  }
  return -1;
}

// Generic value printer: the field name, then each value by the descriptor's
// type, separated by a single comma.
void _TIFFPrintField(FILE* fd, const TIFFField* fip, uint32 value_count, void* raw_data) {
  // The caller must pass a block holding at least value_count values in the in-memory type that
  // matches field_type, since raw_data is cast and indexed on that basis. A count of 0 skips the
  // loop and gives just the name and a newline, whatever raw_data is.
  fprintf(fd, "  %s: ", fip->field_name);
  for (uint32 j = 0; j < value_count; j++) {
    // A break inside the switch leaves only the switch, so this flag carries the request to end
    // the loop. Text and unsupported types need it because they are printed once, not once per
    // value.
    bool stop = false;
    switch (fip->field_type) {
      case TIFF_BYTE:
        fprintf(fd, "%u", static_cast<unsigned>(static_cast<uint8*>(raw_data)[j]));
        break;
      case TIFF_UNDEFINED:
        fprintf(fd, "0x%x", static_cast<unsigned>(static_cast<uint8*>(raw_data)[j]));
        break;
      case TIFF_SBYTE:
        fprintf(fd, "%d", static_cast<int>(static_cast<int8*>(raw_data)[j]));
        break;
      case TIFF_SHORT:
        fprintf(fd, "%u", static_cast<unsigned>(static_cast<uint16*>(raw_data)[j]));
        break;
      case TIFF_SSHORT:
        fprintf(fd, "%d", static_cast<int>(static_cast<int16*>(raw_data)[j]));
        break;
      case TIFF_LONG:
        fprintf(fd, "%lu", static_cast<unsigned long>(static_cast<uint32*>(raw_data)[j]));
        break;
      case TIFF_SLONG:
        fprintf(fd, "%ld", static_cast<long>(static_cast<int32*>(raw_data)[j]));
        break;
      case TIFF_IFD:
        fprintf(fd, "0x%lx", static_cast<unsigned long>(static_cast<uint32*>(raw_data)[j]));
        break;
      case TIFF_RATIONAL:
      case TIFF_SRATIONAL:
      case TIFF_FLOAT:
        // Rationals are held in memory as floats.
        fprintf(fd, "%f", static_cast<double>(static_cast<float*>(raw_data)[j]));
        break;
      case TIFF_LONG8:
        fprintf(fd, "%llu", static_cast<unsigned long long>(static_cast<uint64*>(raw_data)[j]));
        break;
      case TIFF_SLONG8:
        fprintf(fd, "%lld", static_cast<long long>(static_cast<int64*>(raw_data)[j]));
        break;
      case TIFF_IFD8:
        fprintf(fd, "0x%llx", static_cast<unsigned long long>(static_cast<uint64*>(raw_data)[j]));
        break;
      case TIFF_DOUBLE:
        fprintf(fd, "%f", static_cast<double*>(raw_data)[j]);
        break;
      case TIFF_ASCII: {
        // The text is printed raw, once. value_count bounds it, so a block
        // stored without a terminating NUL is never read past its end.
        const char* s = static_cast<const char*>(raw_data);
        size_t n = strnlen(s, value_count);
        fwrite(s, 1, n, fd);
        stop = true;
        break;
      }
      default:
        fprintf(fd, "<unsupported data type in TIFFPrint>");
        stop = true;
        break;
    }
    if (stop) break;
    // The loop body runs only when value_count is at least 1, so the subtraction cannot wrap.
    // Three values 1, 2, 3 come out as "1,2,3" with no comma at the end.
    if (j < value_count - 1) fputc(',', fd);
  }
  fputc('\n', fd);
}

// Pretty printer for a few well-known tags. Returns 1 when it printed the
// field, 0 when the generic printer should do it.
int _TIFFPrettyPrintField(const TIFFField* fip, FILE* fd, uint32 tag, uint32 value_count,
                          void* raw_data) {
  // Anonymous fields (unknown tags met while reading) keep the generic form.
  if (strncmp(fip->field_name, "Tag ", 4) == 0) return 0;

  // The cases that read numbers from raw_data first check both count and type, because a
  // descriptor may define the tag differently. They do so before writing anything, so returning 0
  // lets _TIFFPrintField produce the whole line without a stray label in front of it.
  switch (tag) {
    case TIFFTAG_WHITEPOINT:
      if (value_count == 2 && fip->field_type == TIFF_RATIONAL) {
        const float* v = static_cast<const float*>(raw_data);
        fprintf(fd, "  White Point: %g-%g\n", static_cast<double>(v[0]), static_cast<double>(v[1]));
        return 1;
      }
      return 0;
    case TIFFTAG_INKSET:
      if (value_count == 1 && fip->field_type == TIFF_SHORT) {
        unsigned v = *static_cast<const uint16*>(raw_data);
        fprintf(fd, "  Ink Set: ");
        if (v == INKSET_CMYK)
          fprintf(fd, "CMYK\n");
        else
          printUnnamed(fd, v);
        return 1;
      }
      return 0;
    case TIFFTAG_DOTRANGE:
      if (value_count == 2 && fip->field_type == TIFF_SHORT) {
        const uint16* v = static_cast<const uint16*>(raw_data);
        fprintf(fd, "  Dot Range: %u-%u\n", static_cast<unsigned>(v[0]),
                static_cast<unsigned>(v[1]));
        return 1;
      }
      return 0;
    case TIFFTAG_XMLPACKET: {
      const char* s = static_cast<const char*>(raw_data);
      fprintf(fd, "  XMLPacket (XMP Metadata):\n");
      // Written by count and not as a string, so the packet needs no terminating NUL and a NUL
      // inside it does not cut it short. The bytes go out unescaped, line breaks included.
      for (uint32 i = 0; i < value_count; i++) fputc(s[i], fd);
      fprintf(fd, "\n");
      return 1;
    }
    case TIFFTAG_RICHTIFFIPTC:
      // The values are 32-bit words.
      fprintf(fd, "  RichTIFFIPTC Data: <present>, %lu bytes\n",
              static_cast<unsigned long>(value_count) * 4UL);
      return 1;
    case TIFFTAG_PHOTOSHOP:
      fprintf(fd, "  Photoshop Data: <present>, %lu bytes\n",
              static_cast<unsigned long>(value_count));
      return 1;
    case TIFFTAG_ICCPROFILE:
      fprintf(fd, "  ICC Profile: <present>, %lu bytes\n", static_cast<unsigned long>(value_count));
      return 1;
    case TIFFTAG_STONITS:
      if (value_count == 1 && fip->field_type == TIFF_DOUBLE) {
        fprintf(fd, "  Sample to Nits conversion factor: %.4e\n",
                *static_cast<const double*>(raw_data));
        return 1;
      }
      return 0;
    default:
      return 0;
  }
}

// Prints every custom value of the directory, in the order in which the
// tags were first set.
void printCustomFields(TIFF* tif, FILE* fd) {
  const TIFFDirectory* td = &tif->tif_dir;
  const int count = TIFFGetTagListCount(tif);
  // Each round finds out in which shape the getter hands over the value, fetches it, limits the
  // count to what is stored, and offers it to the pretty printer before the generic one. A field
  // that cannot be fetched is skipped without a line in the report.
  for (int i = 0; i < count; i++) {
    const uint32 tag = TIFFGetTagListEntry(tif, i);
    const TIFFField* fip = TIFFFieldWithTag(tif, tag);
    if (fip == nullptr) continue;

    // Declared inside the loop so that no count, pointer or ownership flag carries over from the
    // previous tag.
    uint32 value_count = 0;
    void* raw_data = nullptr;
    // Set only when raw_data is a buffer allocated below, which this loop must free. Pointers
    // obtained from the getter are not freed here, and neither is the local dotrange array.
    bool mem_alloc = false;
    // raw_data may point here until the field is printed, so the array has to live as long as the
    // whole loop body.
    uint16 dotrange[2];

    // Such fields return a count and a pointer through variable arguments, where the compiler
    // cannot check or convert pointer types. The count variable must therefore have exactly the
    // width the getter writes: 32 bits for TIFF_VARIABLE2, 16 bits for TIFF_VARIABLE, widened
    // afterwards.
    if (fip->field_passcount) {
      if (fip->field_readcount == TIFF_VARIABLE2) {
        if (TIFFGetField(tif, tag, &value_count, &raw_data) != 1) continue;
      } else if (fip->field_readcount == TIFF_VARIABLE) {
        uint16 small_count = 0;
        if (TIFFGetField(tif, tag, &small_count, &raw_data) != 1) continue;
        value_count = small_count;
      } else {
        // Pass-count descriptors come with one of the two variable counts;
        // anything else has no defined argument shape.
        continue;
      }
    } else {
      // Without a passed count, the number of values comes from the descriptor: one for the
      // variable markers, one per sample for TIFF_PERSAMPLECOUNT, otherwise the fixed read count.
      // This is a first estimate that the stored count may still lower.
      if (fip->field_readcount == TIFF_VARIABLE || fip->field_readcount == TIFF_VARIABLE2)
        value_count = 1;
      else if (fip->field_readcount == TIFF_PERSAMPLECOUNT)
        value_count = td->td_samplesperpixel;
      else
        value_count = static_cast<uint32>(fip->field_readcount);

      // The markers are special codes and not real counts, so they must be kept out of the
      // comparison with the stored count below.
      const bool count_marker = fip->field_readcount == TIFF_VARIABLE ||
                                fip->field_readcount == TIFF_VARIABLE2 ||
                                fip->field_readcount == TIFF_PERSAMPLECOUNT;
      bool by_pointer = fip->field_type == TIFF_ASCII || count_marker || value_count > 1;
      // With a fixed read count, the getter of a stored value answers by pointer
      // exactly when more than one value is stored. A client descriptor whose read
      // and write counts differ must be fetched in that shape: a pointer written
      // into a one-value buffer, or one value written over a pointer, would
      // corrupt memory.
      const int stored = storedCustomCount(tif, tag);
      if (fip->field_type != TIFF_ASCII && !count_marker && stored > 0) {
        // With a read count of 4 but one stored value, the value is fetched into a buffer and the
        // count drops to 1. With a read count of 1 but three stored values, it is fetched by
        // pointer, and the count stays 1, so only the first is printed.
        by_pointer = stored > 1;
        if (!by_pointer && value_count > 1) value_count = 1;
      }

      // The name is compared as well as the tag, so a descriptor that reuses the tag under another
      // name takes the ordinary route below.
      if (fip->field_tag == TIFFTAG_DOTRANGE && strcmp(fip->field_name, "DotRange") == 0) {
        // DotRange travels as two 16-bit values.
        raw_data = dotrange;
        if (TIFFGetField(tif, tag, &dotrange[0], &dotrange[1]) != 1) continue;
      } else if (by_pointer) {
        if (TIFFGetField(tif, tag, &raw_data) != 1) continue;
      } else {
        // Here value_count is at most 1, because larger counts either went by pointer or were
        // reduced above. A type without a known size leaves raw_data null and the field is
        // skipped.
        const int size = _TIFFDataSize(fip->field_type);
        raw_data = size > 0 ? _TIFFmalloc(static_cast<tmsize_t>(size) * value_count) : nullptr;
        if (raw_data == nullptr) continue;
        mem_alloc = true;
        // The free at the end of the loop body is not reached after continue, so the buffer has to
        // be released here.
        if (TIFFGetField(tif, tag, raw_data) != 1) {
          _TIFFfree(raw_data);
          continue;
        }
      }
    }

    // A descriptor may announce more values than the directory holds (a
    // client field whose read and write counts differ); never print past the
    // stored block. Values supplied by a codec's get-field method, which are
    // not in the custom list, are taken as they come.
    if (!mem_alloc && raw_data != dotrange && raw_data != nullptr) {
      // Looked up again because the earlier result exists only in the branch without a passed
      // count, while this limit applies to both. If a descriptor announces 4 values and 2 are
      // stored, 2 are printed.
      const int stored = storedCustomCount(tif, tag);
      // For text the stored length replaces the estimate, which would be 1 for a variable count
      // and print a single character. The length taken from strlen includes the NUL, which the
      // generic printer drops again with strnlen.
      if (fip->field_type == TIFF_ASCII) {
        // Text is printed whole; its bound is the stored length, or the
        // string itself when a codec supplied it.
        if (stored >= 0)
          value_count = static_cast<uint32>(stored);
        else if (!fip->field_passcount)
          value_count = static_cast<uint32>(strlen(static_cast<const char*>(raw_data)) + 1);
      } else if (stored >= 0 && static_cast<uint32>(stored) < value_count) {
        value_count = static_cast<uint32>(stored);
      }
    }

    // A null pointer is passed on only with a count of 0, where neither printer's loop reads it. A
    // null pointer with a positive count is skipped.
    if (raw_data != nullptr || value_count == 0) {
      if (!_TIFFPrettyPrintField(fip, fd, tag, value_count, raw_data))
        _TIFFPrintField(fd, fip, value_count, raw_data);
    }
    if (mem_alloc) _TIFFfree(raw_data);
  }
}

}  // namespace

// Prints text so that it stays on one report line: characters from space to tilde go out as they
// are, others as backslash escapes. It stops at a NUL or after max_chars bytes, whichever comes
// first, so cp needs no terminator if max_chars covers only readable bytes. max_chars counts input
// bytes, not the longer escaped output.
void _TIFFprintAsciiBounded(FILE* fd, const char* cp, size_t max_chars) {
  for (; max_chars > 0 && *cp != '\0'; cp++, max_chars--) {
    // Without the unsigned conversion, bytes from 0x80 up could be negative and the octal form
    // would grow beyond three digits. As it is, 0xE9 prints as \351.
    const unsigned char c = static_cast<unsigned char>(*cp);
    if (c >= ' ' && c <= '~') {
      fputc(c, fd);
      continue;
    }
    // Zero means that no letter escape exists. A newline becomes a backslash and an n, while byte
    // 1 falls through to the octal form \001.
    char letter = 0;
    switch (c) {
      case '\t':
        letter = 't';
        break;
      case '\b':
        letter = 'b';
        break;
      case '\r':
        letter = 'r';
        break;
      case '\n':
        letter = 'n';
        break;
      case '\v':
        letter = 'v';
        break;
      default:
        break;
    }
    if (letter != 0)
      fprintf(fd, "\\%c", letter);
    else
      fprintf(fd, "\\%03o", static_cast<unsigned>(c));
  }
}

// The length comes from strlen, so cp must be non-null and NUL-terminated. Use
// _TIFFprintAsciiBounded for text that may lack the terminator.
void _TIFFprintAscii(FILE* fd, const char* cp) { _TIFFprintAsciiBounded(fd, cp, strlen(cp)); }

// Writes a complete report line with the value escaped between double quotes. The name is printed
// as it is, and value must be a NUL-terminated string.
void _TIFFprintAsciiTag(FILE* fd, const char* name, const char* value) {
  fprintf(fd, "  %s: \"", name);
  _TIFFprintAscii(fd, value);
  fprintf(fd, "\"\n");
}

// Reports the directory held in memory in a fixed order: built-in fields, custom fields, the
// optional printdir hook, then the strip or tile list. Each built-in field is printed only if its
// field bit is set, so an absent field leaves no line. The flags choose whether colour maps,
// transfer curves and strip lists are written out in full; the first two are otherwise just marked
// as present.
void TIFFPrintDirectory(TIFF* tif, FILE* fd, long flags) {
  const TIFFDirectory* td = &tif->tif_dir;

  fprintf(fd, "TIFF Directory at offset 0x%llx (%llu)\n",
          static_cast<unsigned long long>(tif->tif_diroff),
          static_cast<unsigned long long>(tif->tif_diroff));

  if (TIFFFieldSet(tif, FIELDBIT_SUBFILETYPE)) {
    // The first name follows a space, later ones a slash. Value 3 prints " reduced-resolution
    // image/multi-page document (3 = 0x3)"; value 0 prints only the number in both forms.
    const char* sep = " ";
    fprintf(fd, "  Subfile Type:");
    if (td->td_subfiletype & FILETYPE_REDUCEDIMAGE) {
      fprintf(fd, "%sreduced-resolution image", sep);
      sep = "/";
    }
    if (td->td_subfiletype & FILETYPE_PAGE) {
      fprintf(fd, "%smulti-page document", sep);
      sep = "/";
    }
    if (td->td_subfiletype & FILETYPE_MASK) fprintf(fd, "%stransparency mask", sep);
    fprintf(fd, " (%lu = 0x%lx)\n", static_cast<unsigned long>(td->td_subfiletype),
            static_cast<unsigned long>(td->td_subfiletype));
  }
  if (TIFFFieldSet(tif, FIELDBIT_IMAGEDIMENSIONS)) {
    fprintf(fd, "  Image Width: %lu Image Length: %lu",
            static_cast<unsigned long>(td->td_imagewidth),
            static_cast<unsigned long>(td->td_imagelength));
    if (TIFFFieldSet(tif, FIELDBIT_IMAGEDEPTH))
      fprintf(fd, " Image Depth: %lu", static_cast<unsigned long>(td->td_imagedepth));
    fprintf(fd, "\n");
  }
  if (TIFFFieldSet(tif, FIELDBIT_TILEDIMENSIONS)) {
    fprintf(fd, "  Tile Width: %lu Tile Length: %lu", static_cast<unsigned long>(td->td_tilewidth),
            static_cast<unsigned long>(td->td_tilelength));
    if (TIFFFieldSet(tif, FIELDBIT_TILEDEPTH))
      fprintf(fd, " Tile Depth: %lu", static_cast<unsigned long>(td->td_tiledepth));
    fprintf(fd, "\n");
  }
  if (TIFFFieldSet(tif, FIELDBIT_RESOLUTION)) {
    fprintf(fd, "  Resolution: %g, %g", static_cast<double>(td->td_xresolution),
            static_cast<double>(td->td_yresolution));
    // The unit is checked only inside the resolution block, so a unit set without a resolution is
    // not reported.
    if (TIFFFieldSet(tif, FIELDBIT_RESOLUTIONUNIT)) {
      const unsigned unit = td->td_resolutionunit;
      const char* name = nameOf(resUnitNames, unit);
      if (name != nullptr)
        fputs(name, fd);
      else
        fprintf(fd, " (unit %u = 0x%x)", unit, unit);
    }
    fprintf(fd, "\n");
  }
  if (TIFFFieldSet(tif, FIELDBIT_POSITION))
    fprintf(fd, "  Position: %g, %g\n", static_cast<double>(td->td_xposition),
            static_cast<double>(td->td_yposition));
  if (TIFFFieldSet(tif, FIELDBIT_BITSPERSAMPLE))
    fprintf(fd, "  Bits/Sample: %u\n", static_cast<unsigned>(td->td_bitspersample));
  if (TIFFFieldSet(tif, FIELDBIT_SAMPLEFORMAT)) {
    fprintf(fd, "  Sample Format: ");
    printNamed(fd, sampleFormatNames, td->td_sampleformat);
  }
  if (TIFFFieldSet(tif, FIELDBIT_COMPRESSION)) {
    const TIFFCodec* c = TIFFFindCODEC(td->td_compression);
    fprintf(fd, "  Compression Scheme: ");
    if (c != nullptr)
      fprintf(fd, "%s\n", c->name);
    else
      printUnnamed(fd, td->td_compression);
  }
  if (TIFFFieldSet(tif, FIELDBIT_PHOTOMETRIC)) {
    fprintf(fd, "  Photometric Interpretation: ");
    // The table covers the small consecutive values. The two Log encodings have values far beyond
    // its end and are therefore tested one by one after the range check.
    if (td->td_photometric < kNumPhotoNames)
      fprintf(fd, "%s\n", photoNames[td->td_photometric]);
    else if (td->td_photometric == PHOTOMETRIC_LOGL)
      fprintf(fd, "CIE Log2(L)\n");
    else if (td->td_photometric == PHOTOMETRIC_LOGLUV)
      fprintf(fd, "CIE Log2(L) (u',v')\n");
    else
      printUnnamed(fd, td->td_photometric);
  }
  if (TIFFFieldSet(tif, FIELDBIT_EXTRASAMPLES) && td->td_extrasamples) {
    const char* sep = "";
    fprintf(fd, "  Extra Samples: %u<", static_cast<unsigned>(td->td_extrasamples));
    // The pointer is tested in the loop condition, so a count of 2 without its array still gives a
    // complete line, "Extra Samples: 2<>".
    for (uint16 i = 0; td->td_sampleinfo != nullptr && i < td->td_extrasamples; i++) {
      const unsigned v = td->td_sampleinfo[i];
      const char* name = nameOf(extraSampleNames, v);
      if (name != nullptr)
        fprintf(fd, "%s%s", sep, name);
      else
        fprintf(fd, "%s%u (0x%x)", sep, v, v);
      sep = ", ";
    }
    fprintf(fd, ">\n");
  }
  if (TIFFFieldSet(tif, FIELDBIT_INKNAMES)) {
    fprintf(fd, "  Ink Names: ");
    const char* const names = td->td_inknames;
    // The names lie one after another in a single block, each ended by a NUL. A missing block or a
    // length of 0 makes len 0, and the loop then prints nothing after the label.
    const size_t len =
        names != nullptr && td->td_inknameslen > 0 ? static_cast<size_t>(td->td_inknameslen) : 0;
    const char* sep = "";
    size_t pos = 0;
    // Prints at most one name per sample and never starts beyond the block. For "Cyan" and
    // "Magenta" in 13 bytes, the first NUL is at 4, so pos becomes 5; the second is at 12, so pos
    // becomes 13 and the loop ends even if more samples remain.
    for (uint16 i = td->td_samplesperpixel; i > 0 && pos < len; i--) {
      const size_t max_chars = len - pos;
      fputs(sep, fd);
      _TIFFprintAsciiBounded(fd, names + pos, max_chars);
      sep = ", ";
      const void* nul = memchr(names + pos, '\0', max_chars);
      if (nul == nullptr) break;  // the last name fills the buffer
      pos = static_cast<size_t>(static_cast<const char*>(nul) - names) + 1;
    }
    fputs("\n", fd);
  }
  if (TIFFFieldSet(tif, FIELDBIT_THRESHHOLDING)) {
    fprintf(fd, "  Thresholding: ");
    printNamed(fd, threshholdingNames, td->td_threshholding);
  }
  if (TIFFFieldSet(tif, FIELDBIT_FILLORDER)) {
    fprintf(fd, "  FillOrder: ");
    printNamed(fd, fillOrderNames, td->td_fillorder);
  }
  if (TIFFFieldSet(tif, FIELDBIT_YCBCRSUBSAMPLING))
    fprintf(fd, "  YCbCr Subsampling: %u, %u\n", static_cast<unsigned>(td->td_ycbcrsubsampling[0]),
            static_cast<unsigned>(td->td_ycbcrsubsampling[1]));
  if (TIFFFieldSet(tif, FIELDBIT_YCBCRPOSITIONING)) {
    fprintf(fd, "  YCbCr Positioning: ");
    printNamed(fd, ycbcrPositionNames, td->td_ycbcrpositioning);
  }
  if (TIFFFieldSet(tif, FIELDBIT_HALFTONEHINTS))
    fprintf(fd, "  Halftone Hints: light %u dark %u\n",
            static_cast<unsigned>(td->td_halftonehints[0]),
            static_cast<unsigned>(td->td_halftonehints[1]));
  if (TIFFFieldSet(tif, FIELDBIT_ORIENTATION)) {
    fprintf(fd, "  Orientation: ");
    if (td->td_orientation < kNumOrientNames)
      fprintf(fd, "%s\n", orientNames[td->td_orientation]);
    else
      printUnnamed(fd, td->td_orientation);
  }
  if (TIFFFieldSet(tif, FIELDBIT_SAMPLESPERPIXEL))
    fprintf(fd, "  Samples/Pixel: %u\n", static_cast<unsigned>(td->td_samplesperpixel));
  if (TIFFFieldSet(tif, FIELDBIT_ROWSPERSTRIP)) {
    fprintf(fd, "  Rows/Strip: ");
    // The largest 32-bit value, 4294967295, stands for a single strip of unlimited height and is
    // shown as a word instead of a number.
    if (td->td_rowsperstrip == static_cast<uint32>(-1))
      fprintf(fd, "(infinite)\n");
    else
      fprintf(fd, "%lu\n", static_cast<unsigned long>(td->td_rowsperstrip));
  }
  if (TIFFFieldSet(tif, FIELDBIT_MINSAMPLEVALUE))
    fprintf(fd, "  Min Sample Value: %u\n", static_cast<unsigned>(td->td_minsamplevalue));
  if (TIFFFieldSet(tif, FIELDBIT_MAXSAMPLEVALUE))
    fprintf(fd, "  Max Sample Value: %u\n", static_cast<unsigned>(td->td_maxsamplevalue));
  // The flag tells whether the minimum and maximum arrays are to be read per sample or through
  // their first element only. Both loops below share this limit.
  const int nsv = (tif->tif_flags & TIFF_PERSAMPLEVALUES) ? td->td_samplesperpixel : 1;
  if (TIFFFieldSet(tif, FIELDBIT_SMINSAMPLEVALUE)) {
    fprintf(fd, "  SMin Sample Value:");
    for (int i = 0; td->td_sminsamplevalue != nullptr && i < nsv; i++)
      fprintf(fd, " %g", td->td_sminsamplevalue[i]);
    fprintf(fd, "\n");
  }
  if (TIFFFieldSet(tif, FIELDBIT_SMAXSAMPLEVALUE)) {
    fprintf(fd, "  SMax Sample Value:");
    for (int i = 0; td->td_smaxsamplevalue != nullptr && i < nsv; i++)
      fprintf(fd, " %g", td->td_smaxsamplevalue[i]);
    fprintf(fd, "\n");
  }
  if (TIFFFieldSet(tif, FIELDBIT_PLANARCONFIG)) {
    fprintf(fd, "  Planar Configuration: ");
    printNamed(fd, planarConfigNames, td->td_planarconfig);
  }
  if (TIFFFieldSet(tif, FIELDBIT_PAGENUMBER))
    fprintf(fd, "  Page Number: %u-%u\n", static_cast<unsigned>(td->td_pagenumber[0]),
            static_cast<unsigned>(td->td_pagenumber[1]));
  if (TIFFFieldSet(tif, FIELDBIT_COLORMAP)) {
    fprintf(fd, "  Color Map: ");
    if (flags & TIFFPRINT_COLORMAP) {
      fprintf(fd, "\n");
      const bool have = td->td_colormap[0] != nullptr && td->td_colormap[1] != nullptr &&
                        td->td_colormap[2] != nullptr;
      // All three channels must be present, because each output line reads the same index from
      // each of them. If one is missing, n is 0 and only the heading appears.
      const long n = have ? colorTableEntries(td) : 0;
      for (long l = 0; l < n; l++)
        fprintf(fd, "   %5ld: %5u %5u %5u\n", l, static_cast<unsigned>(td->td_colormap[0][l]),
                static_cast<unsigned>(td->td_colormap[1][l]),
                static_cast<unsigned>(td->td_colormap[2][l]));
    } else {
      fprintf(fd, "(present)\n");
    }
  }
  // The array holds three pairs, black then white, so line i reads elements 2i and 2i + 1; the
  // last line reads 4 and 5.
  if (TIFFFieldSet(tif, FIELDBIT_REFBLACKWHITE) && td->td_refblackwhite != nullptr) {
    fprintf(fd, "  Reference Black/White:\n");
    for (int i = 0; i < 3; i++)
      fprintf(fd, "    %2d: %5g %5g\n", i, static_cast<double>(td->td_refblackwhite[2 * i + 0]),
              static_cast<double>(td->td_refblackwhite[2 * i + 1]));
  }
  if (TIFFFieldSet(tif, FIELDBIT_TRANSFERFUNCTION)) {
    fprintf(fd, "  Transfer Function: ");
    if (flags & TIFFPRINT_CURVES) {
      fprintf(fd, "\n");
      const long n = td->td_transferfunction[0] != nullptr ? colorTableEntries(td) : 0;
      // Extra samples have no curve of their own. Four samples with one extra give 3 columns, and
      // a single grey sample gives just the first, which is printed before the inner loop. More
      // than three columns are never printed.
      const int curves = td->td_samplesperpixel - td->td_extrasamples;
      for (long l = 0; l < n; l++) {
        fprintf(fd, "    %2ld: %5u", l, static_cast<unsigned>(td->td_transferfunction[0][l]));
        for (int i = 1; i < curves && i < 3 && td->td_transferfunction[i] != nullptr; i++)
          fprintf(fd, " %5u", static_cast<unsigned>(td->td_transferfunction[i][l]));
        fputc('\n', fd);
      }
    } else {
      fprintf(fd, "(present)\n");
    }
  }
  if (TIFFFieldSet(tif, FIELDBIT_SUBIFD) && td->td_subifd != nullptr) {
    fprintf(fd, "  SubIFD Offsets:");
    for (uint16 i = 0; i < td->td_nsubifd; i++)
      fprintf(fd, " %5llu", static_cast<unsigned long long>(td->td_subifd[i]));
    fputc('\n', fd);
  }

  printCustomFields(tif, fd);

  // The hook is optional and gets the same flags, so its own output can follow the level of detail
  // asked for. It runs after the custom fields and before the strip list.
  if (tif->tif_tagmethods.printdir != nullptr) (*tif->tif_tagmethods.printdir)(tif, fd, flags);

  if ((flags & TIFFPRINT_STRIPS) && TIFFFieldSet(tif, FIELDBIT_STRIPOFFSETS)) {
    fprintf(fd, "  %lu %s:\n", static_cast<unsigned long>(td->td_nstrips),
            isTiled(tif) ? "Tiles" : "Strips");
    // The list ends at the first entry that cannot be fetched: with deferred loading a
    // file may declare billions of strips whose arrays are unreadable, and every further
    // entry would only repeat the same failure.
    for (uint32 s = 0; s < td->td_nstrips; s++) {
      // Both values are fetched before anything is printed, so a failure at either one leaves no
      // half-written line. Entries already listed stay in the report, while the heading still
      // shows the full declared count.
      int err = 0;
      const uint64 offset = TIFFGetStrileOffsetWithErr(tif, s, &err);
      if (err) break;
      const uint64 bytecount = TIFFGetStrileByteCountWithErr(tif, s, &err);
      if (err) break;
      fprintf(fd, "    %3lu: [%8llu, %8llu]\n", static_cast<unsigned long>(s),
              static_cast<unsigned long long>(offset), static_cast<unsigned long long>(bytecount));
    }
  }
}
