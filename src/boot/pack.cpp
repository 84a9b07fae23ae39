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
    int status = pack::each_script(argc, argv, [&](const std::string& name, std::vector<unsigned char>& data, bool component) {
        std::vector<unsigned char> packed;
        if (!pack::compressed_form(data, packed)) {
            std::fprintf(stderr, "vantu_pack: compression failed for %s\n", name.c_str());
            return false;
        }
        output.add(name, packed.data(), packed.size(), component);
        return true;
    });
    if (status) return status;
    return output.write(argv[1]) ? 0 : 1;
}
