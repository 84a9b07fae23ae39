// Build-time packer: puts the embedded scripts into the compressed-data form and writes them
// as C++ arrays (the fuzz build's boot data, and the boot script the image maker starts from).
// Usage: vantu_pack OUTPUT.cpp NAME=FILE... [--components NAME=FILE[+FILE...]...]
// Files after --components are also listed in packed_components, by name, for the component table;
// a component written as several files (FILE+FILE...) is packed as their text joined in that order.
#include "pack.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp NAME=FILE...\n", argv[0]);
        return 2;
    }
    pack::Output output;
    bool in_components = false;
    for (int i = 2; i < argc; i++) {
        if (std::strcmp(argv[i], "--components") == 0) {
            in_components = true;
            continue;
        }
        const char* eq = std::strchr(argv[i], '=');
        if (!eq) return 2;
        std::string name(argv[i], eq - argv[i]);
        std::vector<unsigned char> data, packed;
        if (!pack::read_parts(eq + 1, data)) return 1;
        if (!pack::compressed_form(data, packed)) {
            std::fprintf(stderr, "vantu_pack: compression failed for %s\n", eq + 1);
            return 1;
        }
        output.add(name, packed.data(), packed.size(), in_components);
    }
    return output.write(argv[1]) ? 0 : 1;
}
