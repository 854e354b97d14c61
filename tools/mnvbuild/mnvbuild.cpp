// Maneuver builder: description parser and parameter writer.
#include "mnvbuild.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>

namespace mnvbuild {

namespace {

// ---- Column layout of a segment row -------------------------------------------

enum col : int {
    // Fixed column indices within a 151-column segment row. Other columns are addressed by number
    // in the parser, and user signal k (counted from 0) takes the four columns from C_USER + 4k.
    C_ID = 0, C_COND = 1, C_ADD = 2, C_LEN = 3, C_ALSO_DIST = 4, C_ADD_VALUE = 5, C_LAT = 6,
    C_LONG = 18, C_GEARCLUTCH = 25, C_USER = 31,
};

// A signal's columns: kind, value a, value b (-1: none), table code.
struct signal_cols {
    const char* name;
    int kind, a, b, code;
};
// accel and velocity share columns 19, 21 and 22, and steer, ay and lanes share some of columns 7
// to 12. Which reading applies depends on the lateral or longitudinal mode of the row.
constexpr signal_cols kSignals[] = {
    {"steer", 7, 9, 10, 36},   {"accel", 19, 21, 22, 31}, {"brake", 20, 23, 24, 32},
    {"velocity", 19, 21, 22, 35}, {"clutch", 27, 29, 30, 33}, {"gear", 26, 28, -1, 34},
    {"ay", 8, 10, 11, 37},     {"lanes", 10, 11, 12, 38}, {"offset", 14, 15, 16, 39},
};

// These names are accepted wherever number() reads a value, so condition=time stores 502 and
// long=pedals stores 703. The map is searched before numeric parsing.
const std::map<std::string, double> kSymbols = {
    {"distance", 501}, {"time", 502},
    {"zero_steer", 601}, {"steer", 602}, {"lateral603", 603}, {"pulse", 604}, {"step", 605},
    {"sine", 606}, {"straight", 607}, {"circle", 608}, {"follow_road", 609},
    {"follow_road_params", 610},
    {"pedals_input", 701}, {"pedals", 703}, {"pedals_brake_table", 704}, {"ramp", 705},
    {"velocity", 706}, {"road_reset", 902},
    {"signals", 801}, {"driver", 802}, {"automatic", 803},
};

// Every parse error goes through here so that the message carries the description line number.
[[noreturn]] void fail(int line, const std::string& what)
{
    throw error("line " + std::to_string(line) + ": " + what);
}

// Returns the symbol's code if the whole token is a name in kSymbols, otherwise strtod's result.
// The token must be non-empty and consumed completely, so "2.5" gives 2.5 while "2.5m" or an empty
// argument fails.
double number(int line, std::string_view s)
{
    std::string t(s);
    if (auto it = kSymbols.find(t); it != kSymbols.end()) return it->second;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (t.empty() || end != t.c_str() + t.size()) fail(line, "not a number: '" + t + "'");
    return v;
}

// "name(a,b,...)" -> name and arguments; a bare word has no arguments.
struct call {
    std::string name;
    std::vector<std::string> args;
    bool has_parens = false;
};

// "ramp(1,2)" gives name ramp with arguments "1" and "2"; "previous" gives name previous with no
// arguments and has_parens false. "(a,b,c)" gives an empty name, which list keys such as pulse
// ignore. Arguments are not trimmed; key_values has already split the line at whitespace.
call split_call(int line, std::string_view v)
{
    call c;
    const auto open = v.find('(');
    if (open == std::string_view::npos) {
        c.name = std::string(v);
        return c;
    }
    // The text contains '(' at this point, so back() is defined.
    if (v.back() != ')') fail(line, "missing ')' in '" + std::string(v) + "'");
    c.has_parens = true;
    c.name = std::string(v.substr(0, open));
    std::string_view inner = v.substr(open + 1, v.size() - open - 2);
    while (!inner.empty()) {
        const auto comma = inner.find(',');
        c.args.emplace_back(inner.substr(0, comma));
        if (comma == std::string_view::npos) break;
        inner.remove_prefix(comma + 1);
    }
    return c;
}

// The count must match exactly: extra arguments fail as well as missing ones.
void want_args(int line, const call& c, size_t n)
{
    if (c.args.size() != n)
        fail(line, c.name + " takes " + std::to_string(n) + " argument(s), got " +
                       std::to_string(c.args.size()));
}

// Each argument is x:y, with both halves read by number(). Abscissae must rise strictly, so
// table(0:0,1:5,1:6) fails on the repeated 1.
std::vector<table_point> parse_points(int line, const call& c)
{
    std::vector<table_point> pts;
    for (const auto& a : c.args) {
        const auto colon = a.find(':');
        if (colon == std::string::npos) fail(line, "table point '" + a + "' is not x:y");
        pts.push_back({number(line, std::string_view(a).substr(0, colon)),
                       number(line, std::string_view(a).substr(colon + 1))});
    }
    if (pts.empty()) fail(line, "a table needs at least one point");
    for (size_t i = 1; i < pts.size(); ++i)
        if (!(pts[i].x > pts[i - 1].x)) fail(line, "table abscissae must rise");
    return pts;
}

// Writes the kind code into the signal's kind column and its values into columns a and b. For
// table kinds it also appends the points under the signal's table code, so that parse can later
// compare them with tables_opened.
void set_signal(int line, segment& s, const signal_cols& sc, std::string_view value)
{
    const call c = split_call(line, value);
    auto& r = s.col;
    if (c.name == "const") {
        want_args(line, c, 1);
        r[sc.kind] = 21;
        r[sc.a] = number(line, c.args[0]);
    } else if (c.name == "previous") {
        r[sc.kind] = 22;
    } else if (c.name == "ramp") {
        // Signals with a second value column take ramp(a,b); gear has none and takes ramp(a).
        want_args(line, c, sc.b >= 0 ? 2 : 1);
        r[sc.kind] = 23;
        r[sc.a] = number(line, c.args[0]);
        if (sc.b >= 0) r[sc.b] = number(line, c.args[1]);
    } else if (c.name == "ramp_from_previous") {
        r[sc.kind] = 24;
        // For gear, ramp_from_previous has no value to store, so its arguments are not checked.
        if (sc.b >= 0) {
            want_args(line, c, 1);
            r[sc.b] = number(line, c.args[0]);
        }
    } else if (c.name == "table") {
        // The lateral-acceleration table uses kind 26. tables_opened opens it only when column 8
        // is 26 and column 7 is 612, the marker set at the end of this function.
        r[sc.kind] = sc.code == 37 ? 26 : 25;
        s.tables.push_back({sc.code, parse_points(line, c)});
    } else if (c.name == "input1") {
        r[sc.kind] = 27;
    } else if (c.name == "input2") {
        r[sc.kind] = 28;
    } else if (c.name == "input" && sc.code == 32) {
        r[sc.kind] = 30;
    } else {
        fail(line, "unknown signal kind '" + c.name + "' for " + sc.name);
    }
    // Any ay setting writes 612 into column 7, the same column that steer's kind and adapt use, so
    // whichever of these keys comes last on the line decides column 7.
    if (sc.code == 37) r[7] = 612;
}

// k counts from 0: user1 writes columns 31 to 34 and user30 columns 147 to 150, the last four of
// the row. The first column holds the kind and the others its values; zero stores 0 as the kind
// and leaves the rest unchanged.
void set_user(int line, segment& s, int k, std::string_view value)
{
    const call c = split_call(line, value);
    double* u = &s.col[C_USER + 4 * k];
    if (c.name == "zero") {
        u[0] = 0;
    } else if (c.name == "const") {
        want_args(line, c, 1);
        u[0] = 21;
        u[1] = number(line, c.args[0]);
    } else if (c.name == "ramp") {
        want_args(line, c, 2);
        u[0] = 23;
        u[1] = number(line, c.args[0]);
        u[2] = number(line, c.args[1]);
    } else if (c.name == "table") {
        u[0] = 25;
        // User tables carry codes 41 to 70, one per user signal.
        s.tables.push_back({41 + k, parse_points(line, c)});
    } else if (c.name == "window") {
        want_args(line, c, 3);
        u[0] = 29;
        for (int i = 0; i < 3; ++i) u[1 + i] = number(line, c.args[i]);
    } else {
        fail(line, "unknown user signal kind '" + c.name + "'");
    }
}

// Stores exactly n numbers into consecutive columns from first; for example, pulse fills 9 to 13
// and driver_params 7 to 9.
void set_list(int line, segment& s, const call& c, int first, size_t n)
{
    want_args(line, c, n);
    for (size_t i = 0; i < n; ++i) s.col[first + int(i)] = number(line, c.args[i]);
}

// Splits at whitespace, then each token at its first '='. A token without '=', such as
// reset_relative, yields an empty value, and "=5" fails for its empty key. Repeated keys are kept
// and applied in order, so a later scalar value overwrites an earlier one.
std::vector<std::pair<std::string, std::string>> key_values(int line, std::string_view rest)
{
    std::vector<std::pair<std::string, std::string>> kv;
    std::istringstream in{std::string(rest)};
    std::string tok;
    while (in >> tok) {
        const auto eq = tok.find('=');
        if (eq == std::string::npos)
            kv.emplace_back(tok, "");
        else
            kv.emplace_back(tok.substr(0, eq), tok.substr(eq + 1));
        if (kv.back().first.empty()) fail(line, "empty key in '" + tok + "'");
    }
    return kv;
}

// Starts from defaults: id -1 as a placeholder that parse replaces by the row index, zero_steer
// lateral mode, and driver gear/clutch with saturation keep in column 26. It then applies each key
// in order, checks the combination and fills mode-dependent defaults.
segment parse_segment(int line, std::string_view rest)
{
    segment s;
    s.line = line;
    auto& r = s.col;
    r[C_ID] = -1;
    r[C_LAT] = 601;
    r[C_GEARCLUTCH] = 802;
    r[26] = 811;
    bool have_cond = false, have_long = false, have_follow = false, have_ay = false;
    bool have_gear = false, have_saturation = false;
    for (const auto& [key, value] : key_values(line, rest)) {
        // Every value is split here, so an unmatched '(' fails even for keys that read the value
        // as a plain number.
        const call c = split_call(line, value);
        if (key == "id") {
            r[C_ID] = number(line, value);
        } else if (key == "condition") {
            r[C_COND] = number(line, value);
            have_cond = true;
        } else if (key == "length") {
            r[C_LEN] = number(line, value);
        } else if (key == "also_distance") {
            r[C_ALSO_DIST] = number(line, value);
        } else if (key == "until") {
            static const std::map<std::string, double> until = {
                {"none", 0},      {"speed_up", 510}, {"speed_down", 511}, {"ay_up", 512},
                {"ay_down", 513}, {"trigger", 514},  {"never", 520}};
            const auto it = until.find(c.name);
            if (it == until.end()) fail(line, "unknown until '" + c.name + "'");
            r[C_ADD] = it->second;
            // none and never take no argument; each other until mode requires exactly one, stored
            // in column 5. For example, speed_up(80) puts 510 in column 2 and 80 in column 5.
            if (it->second != 0 && it->second != 520) {
                want_args(line, c, 1);
                r[C_ADD_VALUE] = number(line, c.args[0]);
            }
        } else if (key == "lateral") {
            r[C_LAT] = number(line, value);
        } else if (key == "pulse") {
            set_list(line, s, c, 9, 5);
        } else if (key == "stepsteer") {
            set_list(line, s, c, 9, 3);
        } else if (key == "sine") {
            set_list(line, s, c, 9, 4);
        } else if (key == "curvature") {
            r[9] = number(line, value);
        } else if (key == "adapt") {
            static const std::map<std::string, std::pair<double, double>> adapt = {
                {"none", {621, 0}}, {"set1", {622, 631}}, {"set2", {622, 632}}, {"set3", {622, 633}}};
            // Looked up by the whole value, so adapt=set1(x) is rejected.
            const auto it = adapt.find(value);
            if (it == adapt.end()) fail(line, "adapt is none, set1, set2 or set3");
            r[7] = it->second.first;
            r[8] = it->second.second;
        } else if (key == "driver_params") {
            set_list(line, s, c, 7, 3);
        } else if (key == "lanes_fixed") {
            want_args(line, c, 2);
            r[10] = 640;
            r[11] = number(line, c.args[0]);
            r[12] = number(line, c.args[1]);
        } else if (key == "lane_flag") {
            if (value != "clear" && value != "keep") fail(line, "lane_flag is clear or keep");
            r[13] = value == "clear" ? 641 : 0;
        } else if (key == "follow") {
            r[17] = number(line, value);
            have_follow = true;
        } else if (key == "long") {
            r[C_LONG] = number(line, value);
            have_long = true;
        } else if (key == "target") {
            r[21] = number(line, value);
        } else if (key == "rate_up") {
            r[22] = number(line, value);
        } else if (key == "rate_down") {
            r[23] = number(line, value);
        } else if (key == "reset") {
            want_args(line, c, 6);
            // The six values go to columns 19 to 22 and 24 to 25. Column 23 is skipped because
            // reset_relative sets it to 202.
            for (int i = 0; i < 6; ++i) r[19 + i + (i >= 4 ? 1 : 0)] = number(line, c.args[i]);
        } else if (key == "reset_relative") {
            r[23] = 202;
        } else if (key == "gearclutch") {
            r[C_GEARCLUTCH] = number(line, value);
        } else if (key == "saturation") {
            have_saturation = true;
            if (c.name == "keep") {
                r[26] = 811;
            } else if (c.name == "value") {
                want_args(line, c, 1);
                r[26] = 812;
                r[28] = number(line, c.args[0]);
            } else {
                fail(line, "saturation is keep or value(x)");
            }
        } else if (key.size() > 4 && key.compare(0, 4, "user") == 0) {
            const int k = std::atoi(key.c_str() + 4);
            if (k < 1 || k > 30) fail(line, "user signals are user1 to user30");
            set_user(line, s, k - 1, value);
        } else if (key.size() > 1 && key[0] == 'c' && std::isdigit(static_cast<unsigned char>(key[1]))) {
            const int k = std::atoi(key.c_str() + 1);
            if (k < 0 || k >= kColumns) fail(line, "column " + key + " out of range");
            r[k] = number(line, value);
        } else {
            bool found = false;
            // Signal names are unique, so at most one entry matches.
            for (const auto& sc : kSignals)
                if (key == sc.name) {
                    set_signal(line, s, sc, value);
                    found = true;
                    if (sc.code == 37) have_ay = true;
                    if (sc.code == 34) have_gear = true;
                }
            if (!found) fail(line, "unknown key '" + key + "'");
        }
    }
    if (!have_long) fail(line, "segment without long=");
    // Column 26 holds the saturation mode under driver gear/clutch and the gear kind otherwise. So
    // the default saturation 811 is cleared when the mode is not driver and no gear signal was
    // given.
    if (r[C_GEARCLUTCH] != 802 && !have_gear) r[26] = 0;
    if (r[C_GEARCLUTCH] == 802 && have_gear) fail(line, "gear signal given with gearclutch=driver");
    if (r[C_GEARCLUTCH] != 802 && have_saturation) fail(line, "saturation needs gearclutch=driver");
    // A road reset row (902) is the only one that may omit condition.
    if (r[C_LONG] != 902 && !have_cond) fail(line, "segment without condition=");
    // The follow-road modes get 650 in column 17 unless follow= set it. circle and follow_road get
    // a column-7 default only when nothing, including ay or adapt, has written that column.
    if ((r[C_LAT] == 609 || r[C_LAT] == 610) && !have_follow) r[17] = 650;
    if (r[C_LAT] == 608 && !have_ay && r[7] == 0) r[7] = 611;
    if (r[C_LAT] == 609 && r[7] == 0) r[7] = 621;
    return s;
}

// Fills columns 19 to 25 of the start row; relative, like reset_relative, takes no value and
// stores 202.
void parse_start(int line, maneuver& m, std::string_view rest)
{
    auto& r = m.start;
    for (const auto& [key, value] : key_values(line, rest)) {
        if (key == "s") r[19] = number(line, value);
        else if (key == "offset") r[20] = number(line, value);
        else if (key == "lane") r[21] = number(line, value);
        else if (key == "position") r[22] = number(line, value);
        else if (key == "relative") r[23] = 202;
        else if (key == "value5") r[24] = number(line, value);
        else if (key == "value6") r[25] = number(line, value);
        else fail(line, "unknown start key '" + key + "'");
    }
}

// Stripping '\r' lets descriptions with CRLF line ends parse the same way.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

// Mirrors which tables the block reads for a row and returns their codes in the block's opening
// order; table_columns writes tables in this order, whatever order the description used. Table
// kinds are 25 and 26, except that user signals open only on 25 and pedals_brake_table (704) reads
// a brake table only of kind 26.
std::vector<int> tables_opened(const std::array<double, kColumns>& r)
{
    auto tab = [](double k) { return k == 25 || k == 26; };
    const double lat = r[C_LAT], lon = r[C_LONG], gc = r[C_GEARCLUTCH];
    std::vector<int> codes;
    // Gear and clutch tables (33, 34) are read only under gearclutch signals (801).
    if (lon == 703 && tab(r[19])) codes.push_back(31);
    if ((lon == 703 && tab(r[20])) || (lon == 704 && r[20] == 26)) codes.push_back(32);
    if (gc == 801 && tab(r[27])) codes.push_back(33);
    if (gc == 801 && tab(r[26])) codes.push_back(34);
    if (lon == 706 && tab(r[19])) codes.push_back(35);
    if (lat == 602 && tab(r[7])) codes.push_back(36);
    if (r[7] == 612 && r[8] == 26) codes.push_back(37);
    if ((lat == 609 || lat == 610) && tab(r[10])) codes.push_back(38);
    if ((lat == 609 || lat == 610) && tab(r[14])) codes.push_back(39);
    for (int k = 0; k < 30; ++k)
        if (r[C_USER + 4 * k] == 25) codes.push_back(41 + k);
    return codes;
}

// Reads the text line by line and applies statements in order, so a later road, rows or similar
// statement overrides an earlier one. It then validates each segment's tables and derives the
// matrix and table sizes. The general row starts as version 3, road without (112) and driver 1
// (121).
maneuver parse(std::string_view text)
{
    maneuver m;
    m.general[1] = 3;
    m.general[3] = 112;
    m.general[4] = 121;
    int line = 0;
    bool ended = false;
    while (!text.empty()) {
        // Counted before blank and comment lines are skipped, so error messages give the file's
        // own line numbers.
        ++line;
        const auto nl = text.find('\n');
        std::string_view l = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // Text from '#' to the end of the line is dropped before trimming.
        if (const auto hash = l.find('#'); hash != std::string_view::npos) l = l.substr(0, hash);
        l = trim(l);
        if (l.empty()) continue;
        // Only blank and comment lines may follow end.
        if (ended) fail(line, "statement after end");
        const auto sp = l.find_first_of(" \t");
        const std::string word(l.substr(0, sp));
        const std::string_view rest = sp == std::string_view::npos ? std::string_view{} : trim(l.substr(sp));
        std::istringstream args{std::string(rest)};
        if (word == "road") {
            if (rest == "with") m.general[3] = 111;
            else if (rest == "without") m.general[3] = 112;
            else m.general[3] = number(line, rest);
        } else if (word == "driver") {
            if (rest == "1") m.general[4] = 121;
            else if (rest == "2") m.general[4] = 122;
            else m.general[4] = number(line, rest);
        } else if (word == "driver_sets") {
            std::string t;
            int k = 0;
            while (args >> t) {
                // Exactly nine values go to general columns 5 to 13.
                if (k >= 9) fail(line, "driver_sets takes nine values");
                m.general[5 + k++] = number(line, t);
            }
            if (k != 9) fail(line, "driver_sets takes nine values");
        } else if (word == "version") {
            m.general[1] = number(line, rest);
        } else if (word == "rows") {
            // Truncated to int; the range is checked after all lines are read.
            m.rows = int(number(line, rest));
        } else if (word == "table_columns") {
            m.table_columns = int(number(line, rest));
        } else if (word == "start") {
            parse_start(line, m, rest);
        } else if (word == "segment") {
            m.segments.push_back(parse_segment(line, rest));
        } else if (word == "end") {
            ended = true;
        } else {
            fail(line, "unknown statement '" + word + "'");
        }
    }
    // The tables a segment describes must be exactly those the block opens.
    for (size_t i = 0; i < m.segments.size(); ++i) {
        auto& s = m.segments[i];
        // Segment i is matrix row i + 2, after the general and start rows, so the first segment
        // defaults to id 2.
        if (s.col[C_ID] < 0) s.col[C_ID] = double(i + 2);
        if (s.col[C_ID] == 999) fail(s.line, "id 999 is the end marker");
        const auto want = tables_opened(s.col);
        std::vector<int> have;
        for (const auto& t : s.tables) have.push_back(t.signal_code);
        // Both lists are sorted before comparing, so order does not matter, but a missing, extra
        // or repeated table fails.
        std::sort(have.begin(), have.end());
        auto sorted = want;
        std::sort(sorted.begin(), sorted.end());
        if (have != sorted)
            fail(s.line, "the tables given do not match the tables the block reads for these modes");
        if (s.col[C_LONG] == 902 && !s.tables.empty()) fail(s.line, "a road reset reads no table");
    }
    // One row per segment plus the general, start and closing 999 rows; 5 segments need 8 rows, so
    // the default becomes 10.
    const int needed = int(m.segments.size()) + 3;
    if (m.rows == 0) m.rows = std::max(10, needed);
    if (m.rows < needed) throw error("rows " + std::to_string(m.rows) + " cannot hold " +
                                     std::to_string(needed) + " rows");
    if (m.rows > 100) throw error("a segment matrix has at most 100 rows");
    size_t cols = 0;
    for (const auto& s : m.segments)
        for (const auto& t : s.tables) cols += t.points.size() + 4;
    if (m.table_columns == 0) m.table_columns = int(std::max<size_t>(100, cols));
    if (size_t(m.table_columns) < cols)
        throw error("table_columns " + std::to_string(m.table_columns) + " cannot hold " +
                    std::to_string(cols) + " columns");
    if (m.table_columns > 10000) throw error("table data has at most 10000 columns");
    return m;
}

// Row order is general, start, each segment, the 999 end row, then zero rows. parse ensures rows
// is at least the count before padding, so the result has exactly m.rows rows.
std::vector<std::array<double, kColumns>> segment_rows(const maneuver& m)
{
    std::vector<std::array<double, kColumns>> rows;
    rows.push_back(m.general);
    rows.push_back(m.start);
    for (const auto& s : m.segments) rows.push_back(s.col);
    std::array<double, kColumns> end{};
    end[C_ID] = 999;
    rows.push_back(end);
    while (int(rows.size()) < m.rows) rows.push_back({});
    return rows;
}

// For each segment, in tables_opened order, emits a header of (row position, 99.99), (segment
// condition, table code) and (0, point count), then the points, then a trailer (row position,
// 99.999). Finally it pads with zero columns up to table_columns.
std::vector<table_point> table_columns(const maneuver& m)
{
    std::vector<table_point> out;
    for (size_t i = 0; i < m.segments.size(); ++i) {
        const auto& s = m.segments[i];
        // Uses the row position i + 2, not the id column, which id= may have changed.
        const double seg = double(i + 2);
        for (int code : tables_opened(s.col)) {
            // For a maneuver from parse this search finds a match, because parse's table check
            // required every opened code to be present.
            const auto it = std::find_if(s.tables.begin(), s.tables.end(),
                                         [code](const table& t) { return t.signal_code == code; });
            const auto& pts = it->points;
            out.push_back({seg, 99.99});
            out.push_back({s.col[C_COND], double(code)});
            out.push_back({0.0, double(pts.size())});
            for (const auto& p : pts) out.push_back(p);
            out.push_back({seg, 99.999});
        }
    }
    while (int(out.size()) < m.table_columns) out.push_back({0.0, 0.0});
    return out;
}

// Stores element (r, c) at 2 + r + R*c; with R = 10 rows, row 2 column 3 lands at index 2 + 2 + 30
// = 34.
std::vector<double> segment_parameter(const maneuver& m)
{
    const auto rows = segment_rows(m);
    std::vector<double> p{double(rows.size()), double(kColumns)};
    p.resize(2 + rows.size() * kColumns);
    for (size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < kColumns; ++c) p[2 + r + rows.size() * size_t(c)] = rows[r][size_t(c)];
    return p;
}

// Pushing x then y for each column gives the column-major order of a 2-row matrix, so row 0 holds
// abscissae and row 1 the values.
std::vector<double> table_parameter(const maneuver& m)
{
    const auto cols = table_columns(m);
    std::vector<double> p{2.0, double(cols.size())};
    for (const auto& c : cols) {
        p.push_back(c.x);
        p.push_back(c.y);
    }
    return p;
}

std::string help_text()
{
    return R"(Description format (one statement per line, '#' starts a comment):

  road with|without               road mode (default without)
  driver 1|2                      lateral driver (default 1)
  driver_sets a b c d e f g h i   three lateral-driver parameter sets
  version N                       format version (default 3)
  rows N                          segment matrix rows (default: enough, at least 10; 100 for maneuver 1)
  table_columns N                 table data columns (default: enough, at least 100; 10000 for maneuver 1)
  start s=.. offset=.. lane=.. position=.. [relative] value5=.. value6=..
  segment key=value ...           one segment; the closing 999 row is added
  end

Segment keys:
  condition=distance|time  length=L  also_distance=D (time segments)
  until=none|speed_up(kmh)|speed_down(kmh)|ay_up(a)|ay_down(a)|trigger(n)|never
  lateral=zero_steer|steer|lateral603|pulse|step|sine|straight|circle|follow_road|follow_road_params
    steer=SIGNAL  pulse=(amp,t1,t2,t3,t4)  stepsteer=(amp,t1,t2)  sine=(a0,a1,f0,f1)
    curvature=k  ay=SIGNAL (circle: velocity from lateral acceleration)
    adapt=none|set1|set2|set3  driver_params=(a,b,c)  lanes=SIGNAL  lanes_fixed=(lanes,value)
    offset=SIGNAL  lane_flag=clear|keep  follow=value
  long=pedals_input|pedals|pedals_brake_table|ramp|velocity|road_reset
    accel=SIGNAL  brake=SIGNAL|input  velocity=SIGNAL (km/h)
    target=kmh rate_up=a rate_down=a (ramp)
    reset=(s,offset,lane,position,value5,value6) reset_relative (road_reset)
  gearclutch=signals|driver|automatic (default driver)  saturation=keep|value(x)
    gear=SIGNAL  clutch=SIGNAL
  user1..user30=zero|const(a)|ramp(a,b)|table(..)|window(value,from,to)
  id=N (column 0; default the row index)   cN=value (any column directly)

SIGNAL: const(a) | previous | ramp(a,b) | ramp_from_previous(b) | table(x:y,x:y,...) | input1 | input2
Numbers may be given as the symbols above (distance=501, time=502, ...).
)";
}

}  // namespace mnvbuild
