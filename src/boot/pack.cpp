// Build-time packer: puts the embedded scripts into the compressed-data form
// (zlib stream, then the length as 4 bytes little-endian) and writes them as C++ arrays.
// Usage: vantu_pack OUTPUT.cpp NAME=FILE... [--components NAME=FILE[+FILE...]...]
// Files after --components are also listed in packed_components, by name, for the component table;
// a component written as several files (FILE+FILE...) is packed as their text joined in that order.
#include <zlib.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static bool read_file(const char* path, std::vector<unsigned char>& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp NAME=FILE...\n", argv[0]);
        return 2;
    }
    std::string text = "// Generated at build time from src/boot: the embedded scripts, compressed.\n"
                       "#include <cstdint>\n#include \"interp/component.h\"\n\n";
    std::vector<std::string> components;
    bool in_components = false;
    for (int i = 2; i < argc; i++) {
        if (std::strcmp(argv[i], "--components") == 0) {
            in_components = true;
            continue;
        }
        const char* eq = std::strchr(argv[i], '=');
        if (!eq) return 2;
        std::string name(argv[i], eq - argv[i]);
        std::vector<unsigned char> data;
        std::string paths(eq + 1);
        for (size_t start = 0; start <= paths.size();) {
            size_t end = paths.find('+', start);
            if (end == std::string::npos) end = paths.size();
            std::string path = paths.substr(start, end - start);
            if (!read_file(path.c_str(), data)) {
                std::fprintf(stderr, "vantu_pack: cannot read %s\n", path.c_str());
                return 1;
            }
            // Each part begins on a line of its own even when the one before lacks its last newline.
            if (!data.empty() && data.back() != '\n') data.push_back('\n');
            start = end + 1;
        }
        // Stored blocks: still a zlib stream with its checksum, but unpacking it at every start
        // is a copy instead of a decode; the program grows by the scripts' plain size.
        uLongf room = compressBound(data.size());
        std::vector<unsigned char> packed(room + 4);
        if (compress2(packed.data(), &room, data.data(), data.size(), Z_NO_COMPRESSION) != Z_OK) {
            std::fprintf(stderr, "vantu_pack: compression failed for %s\n", eq + 1);
            return 1;
        }
        uint32_t len = (uint32_t)data.size();
        for (int k = 0; k < 4; k++) packed[room + k] = (unsigned char)(len >> (8 * k));
        packed.resize(room + 4);
        text += "extern const unsigned char " + name + "_data[] = {";
        for (size_t k = 0; k < packed.size(); k++) {
            if (k % 20 == 0) text += "\n   ";
            text += " " + std::to_string(packed[k]) + ",";
        }
        text += "\n};\nextern const uint32_t " + name + "_size = " + std::to_string(packed.size()) + ";\n\n";
        if (in_components) components.push_back(name);
    }
    text += "extern const PackedComponent packed_components[] = {\n";
    for (const std::string& c : components)
        text += "    {\"" + c + "\", " + c + "_data, " + c + "_size},\n";
    text += "    {nullptr, nullptr, 0},\n};\n";
    FILE* out = std::fopen(argv[1], "wb");
    if (!out) return 1;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    return 0;
}
