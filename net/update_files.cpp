#include "net/update_files.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

#ifndef OXTAVEL_VERSION
#error "OXTAVEL_VERSION must name the build's version"
#endif

namespace oxt::net {
namespace {

// The first `count` lines of a server file (fewer when it ends sooner) and
// the bytes after them. A line ends at LF; a CR just before the LF is not
// part of it; the last line may end with the data.
struct Lines {
    std::vector<std::string_view> lines;
    std::string_view rest;
    bool tooLong = false;
};

Lines SplitLines(std::string_view bytes, std::size_t count) {
    Lines out;
    if (bytes.size() > kMaxUpdateFileLength) bytes = bytes.substr(0, kMaxUpdateFileLength);
    std::size_t pos = 0;
    while (out.lines.size() < count && pos < bytes.size()) {
        std::size_t end = bytes.find('\n', pos);
        const std::size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(pos, end - pos);
        if (next != end && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxUpdateLineLength) out.tooLong = true;
        out.lines.push_back(line);
        pos = next;
    }
    out.rest = bytes.substr(pos);
    return out;
}

// The server path after the counted lines: one line end after it is not
// part of it. It goes into a request line, so it must fit one and must not
// hold a line break, a space or another control character.
bool TakeServerPath(std::string_view rest, std::string& path) {
    if (!rest.empty() && rest.back() == '\n') {
        rest.remove_suffix(1);
        if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    }
    if (rest.size() > kMaxUpdateLineLength) return false;
    for (const char c : rest) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) return false;
    }
    path.assign(rest);
    return true;
}

}  // namespace

std::string ProgramVersionResourceText() {
    const std::string_view version = OXTAVEL_VERSION;
    std::string text;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) text += ", ";
        if (pos > version.size()) {
            text += '0';
            continue;
        }
        std::size_t end = version.find('.', pos);
        if (end == std::string_view::npos) end = version.size();
        const std::string_view number = version.substr(pos, end - pos);
        text += number.empty() ? std::string_view("0") : number;
        pos = end + 1;
    }
    return text;
}

std::string NormaliseVersionText(std::string_view resourceText) {
    std::string text;
    text.reserve(resourceText.size());
    for (const char c : resourceText) {
        if (c == ' ') continue;
        text += c == ',' ? '.' : c;
    }
    // Four numbers: a fourth of 0 goes, then a third of 0. Done on the
    // numbers, not on character places, so "10, 20, 0, 0" is "10.20" and
    // "1, 0, 10, 0" is "1.0.10"; one-digit parts give what the character
    // rule gives.
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    const bool numbers =
        parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](const std::string& p) {
            return !p.empty() && std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
        });
    if (!numbers) return text;
    auto zero = [](const std::string& p) { return p.find_first_not_of('0') == std::string::npos; };
    if (zero(parts[3])) parts.erase(parts.begin() + 3);
    if (zero(parts[2])) parts.erase(parts.begin() + 2);
    std::string out = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) out += "." + parts[i];
    return out;
}

std::string GetFileVersionText() { return NormaliseVersionText(ProgramVersionResourceText()); }

std::string UpdaterFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') return std::string(data) + "/oxtavel";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/share/oxtavel";
}

std::string UpdaterLocalPath() { return UpdaterFolder() + "/" + std::string(kUpdaterFileName); }

std::string RecordedVersionText(const std::string& programPath) {
    std::ifstream in(programPath + ".version", std::ios::binary);
    if (!in) return {};
    char buffer[kMaxUpdateLineLength + 2];
    in.read(buffer, sizeof buffer);
    std::string_view text(buffer, std::size_t(in.gcount()));
    const std::size_t end = text.find_first_of("\r\n");
    if (end == std::string_view::npos && text.size() > kMaxUpdateLineLength) return {};
    text = text.substr(0, end);
    if (text.size() > kMaxUpdateLineLength) return {};
    return NormaliseVersionText(text);
}

bool RecordVersionText(const std::string& programPath, std::string_view version) {
    std::ofstream out(programPath + ".version", std::ios::binary | std::ios::trunc);
    out << version << '\n';
    out.close();
    return bool(out);
}

std::string EncodeVersionForPath(std::string_view version) {
    std::string out;
    out.reserve(version.size());
    for (const char c : version) {
        if (c == ' ')
            out += '+';
        else if (c == '/')
            out += "%2F";
        else
            out += c;
    }
    return out;
}

std::string VersionAnswerPath(std::string_view version) {
    return "oxtavelversions/PC/OXTAVEL_" + EncodeVersionForPath(version) + ".TXT";
}

int ParseVersionAnswer(std::string_view bytes, VersionAnswer& answer) {
    const Lines lines = SplitLines(bytes, 4);
    if (lines.tooLong || lines.lines.empty() || lines.lines[0] != "OXTAVEL") return kUpdateFileRefused;
    VersionAnswer out;
    if (lines.lines.size() >= 2) {
        const std::string_view status = lines.lines[1];
        out.current = status.substr(0, status.find('\t')) == "TRUE";
    }
    const std::string_view third = lines.lines.size() >= 3 ? lines.lines[2] : std::string_view();
    const std::string_view fourth = lines.lines.size() >= 4 ? lines.lines[3] : std::string_view();
    if (!third.empty()) {
        out.message.assign(third);
        out.message += "\n\n";
    }
    out.message += fourth;
    if (!TakeServerPath(lines.rest, out.dataPath)) return kUpdateFileRefused;
    answer = std::move(out);
    return 0;
}

int ParseUpdaterDescription(std::string_view bytes, UpdaterDescription& description) {
    const Lines lines = SplitLines(bytes, 2);
    if (lines.tooLong || lines.lines.empty() || lines.lines[0] != "UPDATERSTUB") return kUpdateFileRefused;
    UpdaterDescription out;
    if (lines.lines.size() >= 2) out.version.assign(lines.lines[1]);
    if (!TakeServerPath(lines.rest, out.programPath)) return kUpdateFileRefused;
    description = std::move(out);
    return 0;
}

bool DecodePublicKeyText(std::string_view text, std::array<std::uint8_t, kPublicKeyBytes>& key) {
    if (text.size() != 2 * kPublicKeyBytes) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::array<std::uint8_t, kPublicKeyBytes> out{};
    for (std::size_t i = 0; i < kPublicKeyBytes; ++i) {
        const int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    key = out;
    return true;
}

bool ValidUpdateServer(std::string_view host) {
    if (host.empty() || host.size() > kMaxUpdateLineLength) return false;
    for (const char c : host) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9') && c != '.' && c != '-') return false;
    }
    return true;
}

}  // namespace oxt::net
