// Maneuver builder: turns a readable maneuver description into the two
// parameters the maneuver scheduler block takes per maneuver, a segment
// matrix (151 columns) and a table data block (2 rows), each in the block
// parameter form {rows, columns, data column-major}.
//
// Description format (one statement per line, '#' starts a comment):
//
//   road with|without            road mode of the maneuver (111 / 112)
//   driver 1|2                   lateral driver (121 / 122)
//   driver_sets a b c  d e f  g h i   the three lateral-driver parameter sets
//   version 3                    format version (default 3)
//   rows N                       segment matrix rows (default: just enough, at least 10)
//   table_columns N              table data columns (default: just enough, at least 100)
//   start key=value ...          start row: s offset lane position relative value5 value6
//   segment key=value ...        one segment row (see mnvbuild_help_text())
//   end                          optional: the closing 999 row is always added
//
// Values are numbers or the symbolic names listed by mnvbuild_help_text().
// A signal is given as name=kind(args): const(a), previous, ramp(a,b),
// ramp_from_previous(b), table(x:y, x:y, ...), input1, input2; user signals
// also window(value,from,to). Tables are placed in the table data in the
// order in which the block opens them.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mnvbuild {

constexpr int kColumns = 151;

struct error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct table_point {
    double x, y;
};

// One sampled signal table of a segment.
struct table {
    int signal_code;            // 31..39, 41..70
    std::vector<table_point> points;
};

struct segment {
    std::array<double, kColumns> col{};
    std::vector<table> tables;  // in any order; sorted when the data is written
    int line = 0;               // where it was described
};

struct maneuver {
    std::array<double, kColumns> general{};
    std::array<double, kColumns> start{};
    std::vector<segment> segments;
    int rows = 0;               // 0: just enough
    int table_columns = 0;      // 0: just enough
};

// Parses a description; throws error with "line N: ..." on bad input.
maneuver parse(std::string_view text);

// The segment matrix as a row-major list of rows (general row, start row,
// segments, the closing 999 row, zero rows up to the row count).
std::vector<std::array<double, kColumns>> segment_rows(const maneuver& m);

// The table data as (abscissa, value) columns, padded with zero columns.
std::vector<table_point> table_columns(const maneuver& m);

// Parameter vectors {rows, columns, column-major data}.
std::vector<double> segment_parameter(const maneuver& m);
std::vector<double> table_parameter(const maneuver& m);

// Signal code of a table the block opens for row r, in opening order.
std::vector<int> tables_opened(const std::array<double, kColumns>& r);

// The text --help prints about the description format.
std::string help_text();

}  // namespace mnvbuild
