// Shared by the build-time packers: reading a script from its files, the compressed-data form
// (zlib stream of stored blocks, then the length as 4 bytes little-endian) and the C++ arrays.
// Relies on zlib only.
#pragma once
#include <zlib.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace pack {

inline bool read_file(const char* path, std::vector<unsigned char>& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

// The text of FILE[+FILE...]: the parts joined in that order, each begun on a line of its own
// even when the one before lacks its last newline.
inline bool read_parts(const std::string& paths, std::vector<unsigned char>& data) {
    for (size_t start = 0; start <= paths.size();) {
        size_t end = paths.find('+', start);
        if (end == std::string::npos) end = paths.size();
        std::string path = paths.substr(start, end - start);
        if (!read_file(path.c_str(), data)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return false;
        }
        if (!data.empty() && data.back() != '\n') data.push_back('\n');
        start = end + 1;
    }
    return true;
}

// The packers' arguments after the output file: NAME=FILE[+FILE...] each, the components after
// "--components". Calls take(name, text, is_component) for each in order; 2 for a malformed
// argument, 1 when a file cannot be read or take fails, else 0.
template <class Take> inline int each_script(int argc, char** argv, Take take) {
    bool in_components = false;
    for (int i = 2; i < argc; i++) {
        if (std::strcmp(argv[i], "--components") == 0) {
            in_components = true;
            continue;
        }
        const char* eq = std::strchr(argv[i], '=');
        if (!eq) return 2;
        std::vector<unsigned char> data;
        if (!read_parts(eq + 1, data)) return 1;
        if (!take(std::string(argv[i], eq - argv[i]), data, in_components)) return 1;
    }
    return 0;
}

// Stored blocks: still a zlib stream with its checksum, but unpacking it at every start is a
// copy instead of a decode; the program grows by the scripts' plain size.
inline bool compressed_form(const std::vector<unsigned char>& data, std::vector<unsigned char>& packed) {
    uLongf room = compressBound(data.size());
    packed.assign(room + 4, 0);
    if (compress2(packed.data(), &room, data.data(), data.size(), Z_NO_COMPRESSION) != Z_OK) return false;
    uint32_t len = (uint32_t)data.size();
    for (int k = 0; k < 4; k++) packed[room + k] = (unsigned char)(len >> (8 * k));
    packed.resize(room + 4);
    return true;
}

struct Output {
    std::string text = "// Generated at build time from src/boot: the embedded scripts.\n"
                       "#include <cstdint>\n#include \"interp/component.h\"\n\n";
    std::vector<std::string> components;

    void add(const std::string& name, const unsigned char* bytes, size_t size, bool component) {
        text += "extern const unsigned char " + name + "_data[] = {";
        for (size_t k = 0; k < size; k++) {
            if (k % 20 == 0) text += "\n   ";
            text += " " + std::to_string(bytes[k]) + ",";
        }
        text += "\n};\nextern const uint32_t " + name + "_size = " + std::to_string(size) + ";\n\n";
        if (component) components.push_back(name);
    }

    bool write(const char* path) {
        text += "extern const PackedComponent packed_components[] = {\n";
        for (const std::string& c : components) text += "    {\"" + c + "\", " + c + "_data, " + c + "_size},\n";
        text += "    {nullptr, nullptr, 0},\n};\n";
        FILE* out = std::fopen(path, "wb");
        if (!out) return false;
        bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
        return std::fclose(out) == 0 && ok;
    }
};

}  // namespace pack
