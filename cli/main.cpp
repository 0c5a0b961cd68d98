// oxtavel-cli: expands StuffIt, Zip, gzip, BinHex, MacBinary and MIME files
// from the command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/terminal_host.h"
#include "engine/driver.h"
#include "engine/files.h"
#include "engine/messages.h"
#include "engine/state.h"

#ifndef OXTAVEL_VERSION
#define OXTAVEL_VERSION "0"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNotice = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;

const char kHelp[] =
    "Usage: oxtavel-cli [OPTIONS] FILE...\n"
    "Expands StuffIt archives, Zip archives, gzip files, BinHex, MacBinary and\n"
    "MIME (.mim) files. Each FILE is expanded on its own.\n"
    "\n"
    "Destination (by default the folder of each FILE):\n"
    "  -d, --destination DIR   expand into DIR (asked for when DIR does not exist)\n"
    "      --ask               ask for the destination of each file\n"
    "\n"
    "Files:\n"
    "      --delete-original   delete FILE after it expanded without a problem\n"
    "      --keep-intermediate keep files decoded on the way (an archive inside\n"
    "                          BinHex, say); by default they are deleted once\n"
    "                          expanded\n"
    "      --macbinary WHEN    write StuffIt items as MacBinary files: never (the\n"
    "                          default), always, or resource (only items that\n"
    "                          have a resource fork)\n"
    "      --text MODE         convert the line ends of Macintosh text files: lf\n"
    "                          (the default), crlf, or off\n"
    "\n"
    "Questions (a damaged item, say):\n"
    "  -y, --yes               answer Yes to every question\n"
    "  -n, --no                answer No to every question\n"
    "                          without either, a question is asked on the terminal,\n"
    "                          and answered No when there is no terminal\n"
    "\n"
    "  -q, --quiet             no progress bar\n"
    "  -h, --help              show this help\n"
    "      --version           show the version\n"
    "\n"
    "Ctrl-C stops: the file being written is removed, nothing else is reported.\n"
    "\n"
    "Exit status:\n"
    "  0    every file expanded without any notice\n"
    "  1    a file was refused, failed, not recognised, or gave a notice or a\n"
    "       question (damage, a hand-over to another program that could not run)\n"
    "  2    wrong usage\n"
    "  130  stopped with Ctrl-C\n";

int Usage(const std::string& problem) {
    std::fprintf(stderr, "oxtavel-cli: %s\nTry 'oxtavel-cli --help' for more information.\n",
                 problem.c_str());
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace oxt;
    cli::TerminalHost host;
    std::vector<std::string> files;
    bool deleteOriginal = false;
    bool optionsEnded = false;

    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&](std::string_view name) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)name;
            return argv[++i];
        };
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            files.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (arg == "--version") {
            std::printf("oxtavel-cli %s\n", OXTAVEL_VERSION);
            return kExitOk;
        } else if (arg == "-d" || arg == "--destination") {
            const char* dir = value(arg);
            if (!dir) return Usage(std::string(arg) + " needs a folder");
            host.opts.destinationType = 2;
            host.opts.destinationPath = dir;
        } else if (arg.rfind("--destination=", 0) == 0) {
            host.opts.destinationType = 2;
            host.opts.destinationPath = std::string(arg.substr(14));
        } else if (arg == "--ask") {
            host.opts.destinationType = 1;
        } else if (arg == "--delete-original") {
            deleteOriginal = true;
        } else if (arg == "--keep-intermediate") {
            host.opts.deleteIntermediate = 0;
        } else if (arg == "--macbinary" || arg.rfind("--macbinary=", 0) == 0) {
            const char* v = arg == "--macbinary" ? value(arg) : argv[i] + 12;
            std::string_view w = v ? v : "";
            if (w == "never") host.opts.createMacBinary = 0;
            else if (w == "always") host.opts.createMacBinary = 1;
            else if (w == "resource") host.opts.createMacBinary = 2;
            else return Usage("--macbinary takes never, always or resource");
        } else if (arg == "--text" || arg.rfind("--text=", 0) == 0) {
            const char* v = arg == "--text" ? value(arg) : argv[i] + 7;
            std::string_view w = v ? v : "";
            if (w == "lf") { host.opts.convertText = 1; host.opts.textLineEnd = LineEnd::LF; }
            else if (w == "crlf") { host.opts.convertText = 1; host.opts.textLineEnd = LineEnd::CRLF; }
            else if (w == "off") host.opts.convertText = 0;
            else return Usage("--text takes lf, crlf or off");
        } else if (arg == "-y" || arg == "--yes") {
            host.answer = cli::Answer::Yes;
        } else if (arg == "-n" || arg == "--no") {
            host.answer = cli::Answer::No;
        } else if (arg == "-q" || arg == "--quiet") {
            host.quiet = true;
        } else {
            return Usage("unknown option '" + std::string(arg) + "'");
        }
    }
    if (files.empty()) return Usage("no file to expand");

    ResetEngineState(&host);
    cli::TerminalHost::InstallStopHandler();
    host.opts.deleteOriginal = deleteOriginal ? 1 : 0;

    int status = kExitOk;
    for (const std::string& path : files) {
        if (cli::TerminalHost::Stopped()) break;
        const int before = host.notices + host.questions;
        const int expandedBefore = Engine().expandedCount;
        FileSpec spec;
        spec.path = path;
        if (IsFolder(path)) {
            SetMessageParams(path);
            ShowAlert(IconId::Caution, msg::kIsFolder, 0);
        } else {
            ExpandFileList(std::span<const FileSpec>(&spec, 1), nullptr, nullptr,
                           host.opts.deleteOriginal != 0);
        }
        if (host.notices + host.questions != before || Engine().expandedCount == expandedBefore)
            status = kExitNotice;
    }
    ResetEngineState(nullptr);
    if (cli::TerminalHost::Stopped()) return kExitStopped;
    return status;
}
