// The developers' tables are made from the simulator's own tables; these checks keep the made page,
// the method list and the commands the firmware answers in step with each other and with JniCall.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "doc_tables.h"
#include "firmware.h"

namespace {

// A file that cannot be opened gives an empty string, so the comparisons below fail instead of
// passing.
std::string slurp(const char *path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(DocTables, ThePageInDocsIsTheOneTheSimulatorMakes)
{
    EXPECT_EQ(slurp(TALVO_DOC_PAGE), talvosim::doc_tables())
        << "docs/terminal-commands.md is stale: replace it with the output of `talvo-sim doc-tables`";
}

TEST(DocTables, EveryNativeOfJniCallIsListedOnceAndItsFramesAreAnswered)
{
    const std::string java = slurp(TALVO_JNICALL_JAVA);
    std::set<std::string> natives;
    // Finds only natives whose return type is a single word; an array type such as byte[] would
    // not match.
    const std::regex native(R"(native\s+\w+\s+(Mini_\w+)\s*\()");
    for (auto it = std::sregex_iterator(java.begin(), java.end(), native); it != std::sregex_iterator(); ++it)
        natives.insert((*it)[1]);
    // The exact count shows when the pattern misses a declaration or a native is added. Update it
    // together with the list.
    ASSERT_EQ(natives.size(), 58u);
    std::set<std::string> listed;
    talvosim::Firmware fw(nullptr);
    for (const talvosim::JavaCall &c : talvosim::java_calls()) {
        EXPECT_TRUE(listed.insert(c.method).second) << c.method << " listed twice";
        // A frame code has the type in its high byte and the command in its low byte: 0x0301 is
        // type 3, command 1.
        for (uint16_t f : c.frames)
            EXPECT_NE(fw.command_name(static_cast<uint8_t>(f >> 8), static_cast<uint8_t>(f)), nullptr)
                << c.method << " sends " << std::hex << f << ", which no model answers";
    }
    // Equal sets rule out both a native that is not listed and a listed name that the class does
    // not have.
    EXPECT_EQ(listed, natives);
}

TEST(DocTables, EveryAnsweredCommandIsOneRowWithANameOfItsOwn)
{
    talvosim::Firmware fw(nullptr);
    std::set<uint16_t> codes;
    std::set<std::string> names;
    for (uint16_t c : fw.commands()) {
        EXPECT_TRUE(codes.insert(c).second) << std::hex << c << " is a row of two models";
        const char *name = fw.command_name(static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c));
        ASSERT_NE(name, nullptr) << std::hex << c;
        EXPECT_TRUE(names.insert(name).second) << name << " names two commands";
    }
    // Without this an empty command list would pass the loop above.
    EXPECT_GT(codes.size(), 20u);
    // A command no row holds has no name, whatever model owns its type.
    for (uint16_t c : {0x0003, 0x0203, 0x0301, 0x0310, 0x0602})
        EXPECT_EQ(fw.command_name(static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)), nullptr) << std::hex << c;
}

TEST(DocTables, EveryFaultKindHasItsMeaning)
{
    // Looks for a table row whose second cell is empty, which is how a kind without a meaning
    // would appear.
    const std::string page = talvosim::doc_tables();
    for (const talvosim::CommandForm &k : talvosim::fault_kinds())
        EXPECT_EQ(page.find(std::string("| `") + k.usage + "` |  |"), std::string::npos) << k.usage;
}

}  // namespace
