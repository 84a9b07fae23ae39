// The objects a component makes and the system reads by position are checked when it has run:
// a component that is not the one the build's positions came from panics naming the object
// and the field, as a native without its spec does.
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <string>
#include "interp/boot.h"
#include "interp/component.h"
#include "interp/eval.h"

namespace {

// The body of a component script of the source tree, after its header.
std::string component_body(const char* file) {
    std::string here = __FILE__;
    std::string root = here.substr(0, here.rfind("tests/unit/"));
    std::ifstream in(root + "src/boot/components/" + file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    size_t end = text.find("\n]\n");
    return end == std::string::npos ? "" : text.substr(end + 3);
}

std::string edited(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

void run_and_check(const std::string& body, const char* component) {
    boot_core_init();
    eval_do_cstring(body.c_str());
    component_check_fields(component);
    std::exit(0);
}

TEST(ComponentFields, TheGraphicsComponentAsBuiltPasses) {
    std::string body = component_body("graphics.vn");
    ASSERT_NE(body.find("data: none"), std::string::npos);
    EXPECT_EXIT(run_and_check(body, "graphics"), ::testing::ExitedWithCode(0), "");
}

TEST(ComponentFields, AFaceOtherThanTheBuildsPanicsNamingTheObjectAndField) {
    const char* prefix = "VANTU Internal Error: Object field not where the build reads it: ";
    std::string face = component_body("graphics.vn");
    struct { std::string body; const char* component; const char* names; } cases[] = {
        {edited(face, "data: none", "data: none note: none"), "graphics", "system/standard/face/edge"},
        {edited(face, "    rate: none\n", ""), "graphics", "system/standard/face/rate"},
        {edited(face, "wrap?: true scroll: 0x0", "scroll: 0x0 wrap?: true"), "graphics", "system/standard/face/para/wrap\\?"},
        {edited(face, "size: 2x2]", "]"), "graphics", "system/standard/face/edge/size"},
        {"", "graphics", "system/standard/face/type"},   // the boot script's empty face
        {"", "varo", "system/vidu"},                     // no object at all
    };
    for (auto& c : cases)
        EXPECT_EXIT(run_and_check(c.body, c.component), ::testing::ExitedWithCode(50), std::string(prefix) + c.names)
            << c.names;
}

}  // namespace
