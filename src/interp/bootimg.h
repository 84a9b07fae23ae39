// The pre-scanned boot image: a scanned script (an optional header block, then its body) in a
// compact form that the boot turns back into the same blocks without the scanner.
// Relies on series.h and symbol.h; the build-time image maker writes, the boot reads.
#pragma once
#include <cstddef>
#include <string>
#include <vector>
#include "series.h"
#include "symbol.h"

// A section is one block and the symbols its scan met, in the order it met them: the reader
// interns them in that order, so the symbol table grows exactly as under the scanner.
struct ImageSection {
    const Cell* block;               // a block! value, scanned and not yet bound
    std::vector<uint32_t> symbols;   // ids in the order sym_intern answered them, repeats allowed
};

// Writes the image of a script into out; false with the reason when a value has no image form
// (the script then stays text).
bool bootimg_write(const ImageSection* header, const ImageSection& body, std::string* out, std::string* why);

// Sets the length and checksum of an image whose body was written or changed.
void bootimg_seal(std::string* image);

// True when data begins as an image does (it may still be damaged).
bool bootimg_is_image(const uint8_t* data, size_t size);

// One block being read: its cells so far, and for a block cell met in it the header and index
// that wait for the inner block.
struct ImageLevel {
    Series* s;
    uint64_t i, count, bind_from;
    uint64_t header, index;
};

struct ImageReader {
    const uint8_t* at;
    const uint8_t* end;
    bool has_header;
    std::vector<uint32_t> symbols;
    std::vector<SymSpelling> spellings;   // of the section being read
    // Set after bootimg_open: the next sections' words are bound to the global context as they
    // are read, exactly as ctx_bind_global would bind the section's block after it (the same
    // words added in the same order, none before a nested block's index).
    bool bind_global;
    std::vector<int64_t> slots;   // per symbol of the section: its global slot, or -1 before its first word
    // Set with bind_global to list the words so bound whose global value is a function as they
    // are read: those ctx_bind_functions may bind, so it need not walk the blocks for them.
    std::vector<Cell*>* function_words;
    std::vector<uint8_t> function_slot;   // per symbol: its global value was a function
    std::vector<ImageLevel> levels;   // the blocks being read
};

// Checks the length and checksum; false for a damaged image.
bool bootimg_open(ImageReader* r, const uint8_t* data, size_t size);
// The next section's block into out (the caller holds the collector); false for damage.
bool bootimg_section(ImageReader* r, Cell* out);
inline bool bootimg_done(const ImageReader* r) { return r->at == r->end; }
