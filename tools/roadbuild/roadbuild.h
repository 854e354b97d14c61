// Road builder: turns a small readable road description into a road data
// vector (the 64-bit reals the road block loads). Host-side tool and library;
// the tests and the models' data generator link the library.
#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace roadbuild {

enum class SegKind { straight = 1, arc = 2, clothoid = 3, spline = 4 };

struct Segment {
  SegKind kind = SegKind::straight;
  double L = 0.0;            // spline: computed from the polynomial when 0
  double k0 = 0.0, k1 = 0.0; // arc: k0; clothoid: start and end curvature
  double bx = 0, cx = 0, dx = 0, by = 0, cy = 0, dy = 0;  // spline
};

struct HeightPoint {
  double s, z, zsmooth;  // s may be `end_s` (the road's length)
};

struct ProfilePoint {
  double s, q;
};

struct LaneSection {
  double s = 0.0;
  double transition = 0.0;
  double extra = 0.0;
  std::vector<double> d_l, w_l, d_r, w_r;  // n_left + 1 and n_right + 1 entries
  std::vector<int> t_l, t_r;
};

struct GridMap {  // friction or custom height map
  double s0 = 0, d0 = 0;
  std::vector<double> sg, dg, v;  // v[i * dg.size() + k]
};

struct TyreArea {
  double s0, d0, len, width;
  int set;
};

struct SineMap {
  double s0, d0, width, wavelength, amplitude, gap, number;
};

struct TrapezoidMap {
  double s0, d0, width, base, height, gap, number, angle;
};

struct EnvSection {
  double s;
  int type;
  double width, height;
};

struct Road {
  int id = 1;
  bool closed = false;
  double mu = 1.0;
  int tyre_set = 1;
  std::array<double, 10> general{};
  double x0 = 0, y0 = 0, psi0 = 0;
  std::vector<Segment> segments;
  int height_interp = 0;  // 0 linear, 1 rounded corners, 2 cubic
  std::vector<HeightPoint> height;   // empty: flat, two points
  std::vector<ProfilePoint> lateral; // empty: no cross slope, two points
  std::vector<LaneSection> lanes;    // empty: one lane each side, 3.5 m
  std::vector<GridMap> friction;
  std::vector<TyreArea> tyre_areas;
  std::vector<SineMap> sines;
  std::vector<TrapezoidMap> trapezoids;
  std::vector<GridMap> custom;
  std::vector<EnvSection> env;       // empty: one section without ground model
  std::size_t pad_to = 0;            // zero elements appended up to this length
};

// Stands for "the road's total length" in a profile position.
extern const double end_s;

// Lane section with equal lanes: n_left and n_right lanes of the given width,
// lines 0.12 m wide, outer lines solid (1), inner dashed (2).
LaneSection even_lanes(double s, int n_left, int n_right, double width, double transition = 0.0,
                       double extra = 0.0);

// A map with a 2 x 2 grid covering len x width, all values v.
GridMap uniform_map(double s0, double d0, double len, double width, double v);

// Length of a segment (computes a spline's arc length when L is 0).
double segment_length(const Segment& g);
// Total length of the road.
double road_length(const Road& r);

// Start pose of every segment and the end pose of the last: x, y, s, psi.
struct Pose {
  double x, y, s, psi;
};
std::vector<Pose> segment_poses(const Road& r);

// The road data vector. Throws std::runtime_error on a description that
// cannot be written (for example a lane section with a negative lane count).
std::vector<double> build(const Road& r);

// Parses the text description (see roadbuild --help). Throws
// std::runtime_error naming the line on a fault.
Road parse(std::istream& in, const std::string& name = "<input>");
Road parse_file(const std::string& path);

// Writers: one value per line (%.17g), raw native doubles, or a C++ array.
void write_text(std::ostream& out, const std::vector<double>& v);
void write_binary(std::ostream& out, const std::vector<double>& v);
void write_cpp(std::ostream& out, const std::vector<double>& v, const std::string& name);

}  // namespace roadbuild
