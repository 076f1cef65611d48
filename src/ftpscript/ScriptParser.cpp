#include "ftpscript/ScriptParser.h"

#include "ftpscript/Grammar.h"
#include "platform/Text.h"

#include <optional>

namespace zul::ftpscript {

namespace {

std::string trimBlanks(std::string_view s)
{
    return std::string(blankTrimmed(s));
}

// Text after the command word, for commands that pass it to the server as is.
std::string restAfterWord(std::string_view line)
{
    const std::string t = trimBlanks(line);
    const auto sp = t.find_first_of(" \t");
    return sp == std::string::npos ? std::string() : trimBlanks(std::string_view(t).substr(sp));
}

std::vector<std::string> splitLines(std::string_view text)
{
    std::vector<std::string> lines;
    forEachLine(text, [&lines](std::string_view l) { lines.emplace_back(l); });
    return lines;
}

// The line after a user line without a password, when it is one: a line that
// reads as a command is left alone, so the password comes from netrc instead.
std::optional<std::string> passwordLine(const std::vector<std::string>& lines, std::size_t& i)
{
    std::size_t j = i + 1;
    while (j < lines.size() && trimBlanks(lines[j]).empty())
        ++j;
    if (j >= lines.size())
        return std::nullopt;
    const std::string t = trimBlanks(lines[j]);
    const auto words = splitWords(t);
    if (t.starts_with("**") || (!words.empty() && findVerb(words[0])))
        return std::nullopt;
    i = j;
    return t;
}

} // namespace

std::string maskLine(std::string_view line)
{
    const auto words = splitWords(line);
    if (words.empty())
        return std::string(line);
    const std::string verb = platform::upper(words[0]);
    std::size_t keep = std::string::npos; // words shown before the mask
    const auto secret = [](const std::string& w) {
        const std::string u = platform::upper(w);
        return u == "PASS" || u == "ACCT";
    };
    if (verb == "OPEN" && words.size() >= 2) {
        // open ftp://name:password@host: everything between the name and the host.
        const std::string& address = words[1];
        const auto scheme = address.find("://");
        const auto from = scheme == std::string::npos ? 0 : scheme + 3;
        const auto at = address.rfind('@');
        const auto colon = address.find(':', from);
        if (at == std::string::npos || at < from)
            return std::string(line);
        std::string out = words[0] + " " + address.substr(0, colon < at ? colon + 1 : at + 1) + "****" +
                          (colon < at ? address.substr(at) : std::string("@") + address.substr(at + 1));
        for (std::size_t i = 2; i < words.size(); ++i)
            out += " " + words[i];
        return out;
    }
    if (verb == "USER" && words.size() >= 3)
        keep = 2;
    else if (secret(words[0]) && words.size() >= 2)
        keep = 1;
    else if ((verb == "QUOTE" || verb == "LITERAL") && words.size() >= 3 && secret(words[1]))
        keep = 2;
    if (keep == std::string::npos)
        return std::string(line);
    std::string out;
    for (std::size_t i = 0; i < keep; ++i)
        out += (i ? " " : "") + words[i];
    return out + " ****";
}

ParseResult parseScript(std::string_view text)
{
    const auto lines = splitLines(text);
    std::vector<Command> out;
    bool afterOpen = false; // the classic client asks for user and password after open
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string t = trimBlanks(lines[i]);
        if (t.empty())
            continue;
        Command c;
        c.line = int(i + 1);
        c.shown = maskLine(t);
        if (t.starts_with("****")) {
            c.verb = Verb::DisabledPut;
            c.args = {t.substr(4)};
            out.push_back(std::move(c));
            afterOpen = false;
            continue;
        }
        if (t.starts_with("**")) {
            c.verb = Verb::Marker;
            const auto eq = t.find("=&");
            if (eq != std::string::npos) {
                c.key = t.substr(2, eq - 2);
                c.target = t.substr(eq + 2);
                if (!c.target.empty() && c.target.back() == '&')
                    c.target.pop_back();
            }
            out.push_back(std::move(c));
            afterOpen = false;
            continue;
        }
        auto words = splitWords(t);
        c.word = words[0];
        const auto info = findVerb(words[0]);
        if (!info && afterOpen && words.size() > 1) {
            // A name and a password on one line, as the classic client's users
            // write it: sent, it would be a user name with the password in it.
            return ParseError{c.line, "the line after open holds more than a user name (a name and a password on "
                                      "one line?); write: user NAME PASSWORD"};
        }
        if (!info && afterOpen) {
            // A bare user name after open; the next line is the password.
            c.verb = Verb::User;
            c.args = {t, ""};
            if (auto pw = passwordLine(lines, i)) {
                c.args[1] = *pw;
                c.shown = t + " ****";
            }
            out.push_back(std::move(c));
            afterOpen = false;
            continue;
        }
        afterOpen = false;
        if (!info)
            return ParseError{c.line, "unknown command \"" + words[0] + "\""};
        c.verb = info->verb;
        words.erase(words.begin());
        const int n = int(words.size());
        if (n < info->minArgs || (info->maxArgs >= 0 && n > info->maxArgs))
            return ParseError{c.line, "wrong number of arguments for \"" + c.word + "\""};
        if (c.verb == Verb::Quote || c.verb == Verb::Site)
            words = {restAfterWord(t)};
        if (c.verb == Verb::Open) {
            if (n == 2 && !isValidPort(words[1]))
                return ParseError{c.line, "bad port \"" + words[1] + "\""};
            afterOpen = true;
        }
        if (c.verb == Verb::Type && n == 1) {
            const std::string ty = platform::upper(words[0]);
            if (ty != "ASCII" && ty != "A" && ty != "BINARY" && ty != "IMAGE" && ty != "I")
                return ParseError{c.line, "unknown transfer type \"" + words[0] + "\""};
        }
        if (c.verb == Verb::User && n == 1) {
            // The password comes on the next line, as the classic client prompts for it.
            if (auto pw = passwordLine(lines, i)) {
                words.push_back(*pw);
                c.shown = trimBlanks(t) + " ****";
            }
        }
        c.args = std::move(words);
        out.push_back(std::move(c));
    }
    return out;
}

} // namespace zul::ftpscript
