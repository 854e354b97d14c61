// mnvbuild: writes the segment matrix and table data of a maneuver from a
// readable description (stand-in for the host's maneuver editor).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "mnvbuild.h"

namespace {

// Prints only the option summary. For --help, main appends the description format from help_text
// after it. Usage errors print this part alone to standard error.
void usage(std::ostream& out)
{
    out << "usage: mnvbuild [options] DESCRIPTION\n"
           "\n"
           "Builds the two parameters of one maneuver for the maneuver scheduler block:\n"
           "the segment matrix (151 columns) and the table data (2 rows), each as\n"
           "{rows, columns, data column-major}.\n"
           "\n"
           "options:\n"
           "  -o PREFIX       write PREFIX.seg.<ext> and PREFIX.tab.<ext> (default: print a summary)\n"
           "  --format F      bin (raw little-endian doubles, default), csv (one matrix row per line)\n"
           "                  or cpp (initialiser lists)\n"
           "  --maneuver1     size for maneuver slot 1: 100 rows and 10000 table columns\n"
           "  --help          this text and the description format\n\n";
}

// Writes one parameter vector whose first two elements are the row and column counts, followed by
// column-major data. bin dumps every element, the counts included, in host byte order. csv drops
// the counts and prints one matrix row per line. Any other format is taken as cpp and prints every
// element, counts included, as a brace list. Returns false if the file cannot be opened or any
// write failed.
bool write_vector(const std::string& path, const std::vector<double>& v, const std::string& fmt)
{
    std::ofstream out(path, fmt == "bin" ? std::ios::binary : std::ios::out);
    if (!out) return false;
    if (fmt == "bin") {
        out.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(double)));
    } else if (fmt == "csv") {
        // Element (r, c) sits at 2 + r + rows*c; for the 2-row table data, row 1 of column 3 is
        // element 2 + 1 + 2*3 = 9.
        const size_t rows = size_t(v[0]), cols = size_t(v[1]);
        for (size_t r = 0; r < rows; ++r) {
            for (size_t c = 0; c < cols; ++c) {
                char buf[32];
                // %.17g prints enough digits for a double to read back as the same value.
                std::snprintf(buf, sizeof buf, "%.17g", v[2 + r + rows * c]);
                out << (c ? "," : "") << buf;
            }
            out << '\n';
        }
    } else {
        out << "{";
        for (size_t i = 0; i < v.size(); ++i) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.17g", v[i]);
            // A new indented line starts before elements 0, 8, 16 and so on, giving eight values
            // per line.
            out << (i ? ", " : "") << ((i % 8 == 0) ? "\n  " : "") << buf;
        }
        out << "\n}\n";
    }
    return bool(out);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string prefix, fmt = "bin", input;
    bool slot1 = false;
    // Options and the description path may come in any order, and a later path replaces an earlier
    // one. An -o or --format given as the last argument has no value, so it falls through to the
    // unknown-option error.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(std::cout);
            std::cout << mnvbuild::help_text();
            return 0;
        } else if (a == "-o" && i + 1 < argc) {
            prefix = argv[++i];
        } else if (a == "--format" && i + 1 < argc) {
            fmt = argv[++i];
            if (fmt != "bin" && fmt != "csv" && fmt != "cpp") {
                std::cerr << "mnvbuild: unknown format " << fmt << '\n';
                return 2;
            }
        } else if (a == "--maneuver1") {
            slot1 = true;
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "mnvbuild: unknown option " << a << '\n';
            usage(std::cerr);
            return 2;
        } else {
            input = a;
        }
    }
    if (input.empty()) {
        usage(std::cerr);
        return 2;
    }
    std::ifstream in(input);
    if (!in) {
        std::cerr << "mnvbuild: cannot read " << input << '\n';
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        std::string desc = text.str();
        // These lines come after the user's own rows and table_columns statements, so parse's
        // later assignment wins and the slot 1 sizes override them.
        if (slot1) desc += "\nrows 100\ntable_columns 10000\n";
        const auto m = mnvbuild::parse(desc);
        const auto seg = mnvbuild::segment_parameter(m);
        const auto tab = mnvbuild::table_parameter(m);
        // Without -o nothing is written; the summary shows the counts held in the first two
        // elements of each parameter.
        if (prefix.empty()) {
            std::cout << input << ": " << m.segments.size() << " segments, segment matrix "
                      << seg[0] << " x " << seg[1] << ", table data " << tab[0] << " x " << tab[1]
                      << '\n';
            return 0;
        }
        const std::string ext = fmt == "bin" ? "bin" : fmt;
        // Writes the segment matrix first and then the table data, stopping at the first file that
        // fails.
        for (const auto& [name, v] : {std::pair{prefix + ".seg." + ext, seg}, std::pair{prefix + ".tab." + ext, tab}})
            if (!write_vector(name, v, fmt)) {
                std::cerr << "mnvbuild: cannot write " << name << '\n';
                return 1;
            }
    } catch (const mnvbuild::error& e) {
        std::cerr << input << ": " << e.what() << '\n';
        return 1;
    }
    return 0;
}
