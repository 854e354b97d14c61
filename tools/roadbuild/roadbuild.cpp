// Road builder library: description -> road data vector.
#include "roadbuild.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <istream>
#include <limits>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace roadbuild {

// Infinity is never a real road position, so build() can recognise it through resolve() and
// replace it by the road's total length once all segments are known.
const double end_s = std::numeric_limits<double>::infinity();

namespace {

// Block markers written ahead of each section of the vector; segment records instead start with
// 11111 plus the SegKind value, computed in build().
constexpr double kMarkGeneral = 99999, kMarkHeight = 22222, kMarkLateral = 33333,
                 kMarkLanes = 44444, kMarkFriction = 55556, kMarkTyre = 55557,
                 kMarkSine = 55558, kMarkTrapezoid = 55559, kMarkCustom = 55560,
                 kMarkEnv = 66666;

// Simpson's rule over [a, b] with n (even) intervals.
template <class F>
double simpson(F f, double a, double b, int n) {
  // h is the interval width; for n = 4 on [0, 1], h = 0.25 and the result is (f(0) + 4f(0.25) +
  // 2f(0.5) + 4f(0.75) + f(1))·0.25/3.
  const double h = (b - a) / n;
  double sum = f(a) + f(b);
  // Odd interior points get weight 4 and even interior points weight 2; the two ends already carry
  // weight 1.
  for (int i = 1; i < n; ++i) sum += f(a + i * h) * (i % 2 ? 4.0 : 2.0);
  return sum * h / 3.0;
}

// Magnitude of the derivative of x(t) = bx·t + cx·t² + dx·t³ (and likewise y) at t; its integral
// over t in [0, 1] is the spline's arc length.
double spline_speed(const Segment& g, double t) {
  const double xd = g.bx + 2 * g.cx * t + 3 * g.dx * t * t;
  const double yd = g.by + 2 * g.cy * t + 3 * g.dy * t * t;
  return std::sqrt(xd * xd + yd * yd);
}

// End of a segment from its start pose, in the segment's own frame:
// local x, local y and heading change.
void segment_end_local(const Segment& g, double* xl, double* yl, double* dpsi) {
  // For a spline with L ≤ 0 this integrates the polynomial, so the end pose uses the same length
  // that build() writes.
  const double L = segment_length(g);
  switch (g.kind) {
    case SegKind::straight:
      *xl = L;
      *yl = 0;
      *dpsi = 0;
      break;
    // Worked arc example: k0 = 0.01 and L = 157.08 give k0·L = π/2, so xl = 100, yl = 100 and dpsi
    // = π/2, a quarter circle of radius 100.
    case SegKind::arc:
      // Zero curvature would divide by zero below, so a flat arc is handled as a straight line.
      if (g.k0 == 0.0) {
        *xl = L;
        *yl = 0;
        *dpsi = 0;
      } else {
        *xl = std::sin(g.k0 * L) / g.k0;
        *yl = (1 - std::cos(g.k0 * L)) / g.k0;
        *dpsi = g.k0 * L;
      }
      break;
    case SegKind::clothoid: {
      // c is the constant rate of curvature change, so curvature runs linearly from k0 at s = 0 to
      // k1 at s = L and th(s) is its integral, the heading.
      const double c = (g.k1 - g.k0) / L;
      // Position along a clothoid has no closed form, so the integrals of cos and sin of the
      // heading are taken with Simpson's rule over 4000 intervals.
      auto th = [&](double s) { return g.k0 * s + c * s * s / 2; };
      *xl = simpson([&](double s) { return std::cos(th(s)); }, 0, L, 4000);
      *yl = simpson([&](double s) { return std::sin(th(s)); }, 0, L, 4000);
      *dpsi = th(L);
      break;
    }
    // The polynomials have no constant term, so at t = 1 they give the end offset directly; the
    // end heading is the tangent direction, the derivative at t = 1.
    case SegKind::spline:
      *xl = g.bx + g.cx + g.dx;
      *yl = g.by + g.cy + g.dy;
      *dpsi = std::atan2(g.by + 2 * g.cy + 3 * g.dy, g.bx + 2 * g.cx + 3 * g.dx);
      break;
  }
}

// Replaces end_s by the road length L; any finite position passes through unchanged.
double resolve(double s, double L) { return std::isinf(s) ? L : s; }

}  // namespace

// Line offsets step outward by one lane width from width/2: width 3.5 and n_left = 1 give 1.75 and
// 5.25, mirrored negative on the right; the outermost line (j == n) gets type 1, the rest 2.
LaneSection even_lanes(double s, int n_left, int n_right, double width, double transition,
                       double extra) {
  // A negative count would make the loops below run zero times and leave empty line arrays, which
  // build() would reject only later.
  if (n_left < 0 || n_right < 0) throw std::runtime_error("lane counts must not be negative");
  LaneSection l;
  l.s = s;
  l.transition = transition;
  l.extra = extra;
  for (int j = 0; j <= n_left; ++j) {
    l.d_l.push_back(width / 2 + j * width);
    l.w_l.push_back(0.12);
    l.t_l.push_back(j == n_left ? 1 : 2);
  }
  for (int j = 0; j <= n_right; ++j) {
    l.d_r.push_back(-(width / 2 + j * width));
    l.w_r.push_back(0.12);
    l.t_r.push_back(j == n_right ? 1 : 2);
  }
  return l;
}

// The grid axes are offsets 0..len and 0..width from the corner (s0, d0); four values fill the 2 x
// 2 grid, matching the size check in build().
GridMap uniform_map(double s0, double d0, double len, double width, double v) {
  GridMap m;
  m.s0 = s0;
  m.d0 = d0;
  m.sg = {0.0, len};
  m.dg = {0.0, width};
  m.v.assign(4, v);
  return m;
}

// A spline with a positive L keeps it; otherwise its speed is integrated over t in [0, 1] with
// 2000 intervals. Every other kind returns L as stored.
double segment_length(const Segment& g) {
  if (g.kind == SegKind::spline && g.L <= 0.0)
    return simpson([&](double t) { return spline_speed(g, t); }, 0, 1, 2000);
  return g.L;
}

double road_length(const Road& r) {
  double L = 0;
  for (const Segment& g : r.segments) L += segment_length(g);
  return L;
}

// Chains poses: each segment's local end offset is rotated by the current heading and added.
// Starting at (0, 0) with heading π/2, a straight of 10 gives xl = 10, yl = 0, which rotates to
// (0, 10).
std::vector<Pose> segment_poses(const Road& r) {
  std::vector<Pose> p;
  Pose cur{r.x0, r.y0, 0.0, r.psi0};
  for (const Segment& g : r.segments) {
    // Pushing before advancing makes poses[i] segment i's start, and the final push after the loop
    // adds the road's end, so there are segments.size() + 1 entries.
    p.push_back(cur);
    double xl = 0, yl = 0, dpsi = 0;
    segment_end_local(g, &xl, &yl, &dpsi);
    const double c = std::cos(cur.psi), s = std::sin(cur.psi);
    cur.x += c * xl - s * yl;
    cur.y += s * xl + c * yl;
    cur.s += segment_length(g);
    cur.psi += dpsi;
  }
  p.push_back(cur);
  return p;
}

// Blocks go out in a fixed order (header, general, segments, height, lateral, lanes, maps,
// environment, closing marker), and the header counts must agree with what each block then holds.
std::vector<double> build(const Road& r) {
  if (r.segments.empty()) throw std::runtime_error("a road needs at least one segment");
  // Needed before the profiles, because end_s positions in them resolve to this length.
  const double L = road_length(r);

  // Empty profiles become two flat points spanning 0..L, so the height and lateral blocks never
  // have fewer than two points.
  std::vector<HeightPoint> height = r.height;
  if (height.empty()) height = {{0, 0, 0}, {L, 0, 0}};
  std::vector<ProfilePoint> lateral = r.lateral;
  if (lateral.empty()) lateral = {{0, 0}, {L, 0}};
  std::vector<LaneSection> lanes = r.lanes;
  if (lanes.empty()) lanes.push_back(even_lanes(0, 1, 1, 3.5));
  std::vector<EnvSection> env = r.env;
  // Default environment section {s = 0, type = 0, width = 0, height = 0}; with type 0 no height
  // value is written.
  if (env.empty()) env.push_back({0, 0, 0, 0});

  std::vector<double> v;
  auto put = [&](double x) { v.push_back(x); };
  // Header.
  put(r.id);
  put(0);
  put(19);
  // Counts are taken after the defaults are applied, so an empty height list is reported as 2; the
  // map lists have no defaults and are counted as given.
  put(static_cast<double>(r.segments.size()));
  put(static_cast<double>(height.size()));
  put(static_cast<double>(lateral.size()));
  put(static_cast<double>(lanes.size()));
  put(static_cast<double>(r.friction.size()));
  put(static_cast<double>(r.tyre_areas.size()));
  put(static_cast<double>(r.sines.size()));
  put(static_cast<double>(r.trapezoids.size()));
  put(static_cast<double>(r.custom.size()));
  put(static_cast<double>(env.size()));
  put(0);
  // General block.
  put(kMarkGeneral);
  put(r.mu);
  put(r.tyre_set);
  put(r.closed ? 1 : 0);
  // general is a fixed array of 10, so the general block is always 20 values: marker, three
  // settings, ten values and six zeros.
  for (double g : r.general) put(g);
  for (int i = 0; i < 6; ++i) put(0);
  // Segments.
  const std::vector<Pose> poses = segment_poses(r);
  for (std::size_t i = 0; i < r.segments.size(); ++i) {
    const Segment& g = r.segments[i];
    const Pose& p = poses[i];
    // Straight writes 11112 and spline 11115; after the six common values a record carries 0, 1, 2
    // or 6 more, depending on the kind.
    put(11111 + static_cast<int>(g.kind));
    put(segment_length(g));
    put(p.x);
    put(p.y);
    put(p.s);
    put(p.psi);
    switch (g.kind) {
      case SegKind::straight: break;
      case SegKind::arc: put(g.k0); break;
      case SegKind::clothoid:
        put(g.k0);
        put(g.k1);
        break;
      case SegKind::spline:
        for (double c : {g.bx, g.cx, g.dx, g.by, g.cy, g.dy}) put(c);
        break;
    }
  }
  // Height profile.
  put(kMarkHeight);
  // Values are written column by column (all positions, then all heights), and the smoothing
  // column only for interpolation 1, so a reader needs height_interp to size the block.
  put(r.height_interp);
  for (const HeightPoint& h : height) put(resolve(h.s, L));
  for (const HeightPoint& h : height) put(h.z);
  if (r.height_interp == 1)
    for (const HeightPoint& h : height) put(h.zsmooth);
  // Lateral profile.
  put(kMarkLateral);
  for (const ProfilePoint& q : lateral) put(resolve(q.s, L));
  for (const ProfilePoint& q : lateral) put(q.q);
  // Lanes.
  put(kMarkLanes);
  // All section start positions come first, then each section's line data in turn.
  for (const LaneSection& l : lanes) put(l.s);
  for (const LaneSection& l : lanes) {
    // Each side needs at least one line, with width and type arrays as long as the offsets;
    // checking first also keeps size() - 1 below from wrapping on an empty array.
    if (l.d_l.empty() || l.d_r.empty() || l.w_l.size() != l.d_l.size() ||
        l.t_l.size() != l.d_l.size() || l.w_r.size() != l.d_r.size() ||
        l.t_r.size() != l.d_r.size())
      throw std::runtime_error("lane section with inconsistent line arrays");
    // Lane count is line count minus one, giving back the n_left and n_right passed to even_lanes.
    put(static_cast<double>(l.d_l.size() - 1));
    put(static_cast<double>(l.d_r.size() - 1));
    put(l.transition);
    put(l.extra);
    for (double x : l.d_l) put(x);
    for (double x : l.w_l) put(x);
    for (int x : l.t_l) put(x);
    for (double x : l.d_r) put(x);
    for (double x : l.w_r) put(x);
    for (int x : l.t_r) put(x);
  }
  // Maps.
  auto put_grid = [&](double marker, const GridMap& m) {
    // Values are laid out as v[i * dg.size() + k], so a 3 x 2 grid needs exactly 6 values.
    if (m.sg.size() < 2 || m.dg.size() < 2 || m.v.size() != m.sg.size() * m.dg.size())
      throw std::runtime_error("a map needs at least 2 x 2 grid points and all its values");
    put(marker);
    put(m.s0);
    put(m.d0);
    put(static_cast<double>(m.sg.size()));
    put(static_cast<double>(m.dg.size()));
    for (double x : m.sg) put(x);
    for (double x : m.dg) put(x);
    for (double x : m.v) put(x);
  };
  for (const GridMap& m : r.friction) put_grid(kMarkFriction, m);
  for (const TyreArea& a : r.tyre_areas) {
    // The int set field cannot join this list of doubles without a narrowing error, so it is
    // written separately.
    for (double x : {kMarkTyre, a.s0, a.d0, a.len, a.width}) put(x);
    put(a.set);
  }
  // Sine and trapezoid records have a fixed length (8 and 9 values with the marker) and no count
  // of their own; the header carries how many there are.
  for (const SineMap& m : r.sines)
    for (double x : {kMarkSine, m.s0, m.d0, m.width, m.wavelength, m.amplitude, m.gap, m.number})
      put(x);
  for (const TrapezoidMap& m : r.trapezoids)
    for (double x :
         {kMarkTrapezoid, m.s0, m.d0, m.width, m.base, m.height, m.gap, m.number, m.angle})
      put(x);
  for (const GridMap& m : r.custom) put_grid(kMarkCustom, m);
  // Environment.
  put(kMarkEnv);
  // Start positions first, then per section type and width, plus height only for type 2, so a
  // record is 2 or 3 values long.
  for (const EnvSection& e : env) put(e.s);
  for (const EnvSection& e : env) {
    put(e.type);
    put(e.width);
    if (e.type == 2) put(e.height);
  }
  put(kMarkGeneral);
  // Appends zeros up to pad_to but never truncates a longer vector; pad_to = 0 leaves it
  // unchanged.
  if (v.size() < r.pad_to) v.resize(r.pad_to, 0.0);
  return v;
}

// ---- text description -------------------------------------------------------

namespace {

// Holds the source name and current line so error() can prefix messages as "name:line: ";
// command() applies one line's words to road, mostly by appending.
struct Parser {
  std::string name;
  int line = 0;
  Road road;

  [[noreturn]] void error(const std::string& what) const {
    throw std::runtime_error(name + ":" + std::to_string(line) + ": " + what);
  }

  // Accepts "end" (end_s) and "pi"; otherwise strtod must consume the whole word, so "1.5" passes
  // while "1.5m" is rejected.
  double number(const std::string& w) const {
    if (w == "end") return end_s;
    if (w == "pi") return M_PI;
    char* e = nullptr;
    const double x = std::strtod(w.c_str(), &e);
    if (e == w.c_str() || *e != '\0') error("not a number: '" + w + "'");
    return x;
  }

  // Checks that the number of values after the command word lies in [lo, hi]; "lanes 0 2 2 3.5"
  // has 4 values, within 4..6.
  std::vector<double> numbers(const std::vector<std::string>& w, std::size_t lo, std::size_t hi) {
    if (w.size() - 1 < lo || w.size() - 1 > hi)
      error("'" + w[0] + "' takes " + std::to_string(lo) +
            (hi != lo ? " to " + std::to_string(hi) : std::string()) + " values");
    std::vector<double> v;
    for (std::size_t i = 1; i < w.size(); ++i) v.push_back(number(w[i]));
    return v;
  }

  void command(const std::vector<std::string>& w) {
    const std::string& c = w[0];
    Road& r = road;
    if (c == "id") {
      // The cast truncates, so "id 2.9" stores 2.
      r.id = static_cast<int>(numbers(w, 1, 1)[0]);
    } else if (c == "closed") {
      numbers(w, 0, 0);
      r.closed = true;
    } else if (c == "open") {
      numbers(w, 0, 0);
      r.closed = false;
    } else if (c == "friction") {
      r.mu = numbers(w, 1, 1)[0];
    } else if (c == "tyreset") {
      r.tyre_set = static_cast<int>(numbers(w, 1, 1)[0]);
    } else if (c == "general") {
      // Up to ten values fill general from its first entry; entries not given keep their earlier
      // values.
      auto v = numbers(w, 1, 10);
      for (std::size_t i = 0; i < v.size(); ++i) r.general[i] = v[i];
    } else if (c == "start") {
      auto v = numbers(w, 3, 3);
      r.x0 = v[0];
      r.y0 = v[1];
      r.psi0 = v[2];
    } else if (c == "straight") {
      auto v = numbers(w, 1, 1);
      r.segments.push_back({SegKind::straight, v[0]});
    } else if (c == "arc") {
      auto v = numbers(w, 2, 2);
      // Curvature goes into both k0 and k1, though build() writes only k0 for an arc.
      r.segments.push_back({SegKind::arc, v[0], v[1], v[1]});
    } else if (c == "clothoid") {
      auto v = numbers(w, 3, 3);
      r.segments.push_back({SegKind::clothoid, v[0], v[1], v[2]});
    } else if (c == "spline") {
      auto v = numbers(w, 6, 6);
      // L starts at 0 so segment_length integrates the polynomial; storing the result lets later
      // calls return it without integrating again.
      Segment g{SegKind::spline, 0.0};
      g.bx = v[0], g.cx = v[1], g.dx = v[2], g.by = v[3], g.cy = v[4], g.dy = v[5];
      g.L = segment_length(g);
      r.segments.push_back(g);
    } else if (c == "height") {
      if (w.size() != 2) error("'height' takes linear, rounded or cubic");
      static const std::map<std::string, int> kinds = {{"linear", 0}, {"rounded", 1}, {"cubic", 2}};
      auto k = kinds.find(w[1]);
      if (k == kinds.end()) error("unknown height interpolation '" + w[1] + "'");
      r.height_interp = k->second;
    } else if (c == "hpoint") {
      auto v = numbers(w, 2, 3);
      // The optional third value is zsmooth, defaulting to 0; build() writes it only for rounded
      // interpolation.
      r.height.push_back({v[0], v[1], v.size() > 2 ? v[2] : 0.0});
    } else if (c == "qpoint") {
      auto v = numbers(w, 2, 2);
      r.lateral.push_back({v[0], v[1]});
    } else if (c == "lanes") {
      auto v = numbers(w, 4, 6);
      // Lane counts are truncated by the casts; even_lanes throws on a negative count.
      r.lanes.push_back(even_lanes(v[0], static_cast<int>(v[1]), static_cast<int>(v[2]), v[3],
                                   v.size() > 4 ? v[4] : 0.0, v.size() > 5 ? v[5] : 0.0));
    } else if (c == "frictionmap") {
      auto v = numbers(w, 5, 5);
      r.friction.push_back(uniform_map(v[0], v[1], v[2], v[3], v[4]));
    } else if (c == "custommap") {
      auto v = numbers(w, 5, 5);
      r.custom.push_back(uniform_map(v[0], v[1], v[2], v[3], v[4]));
    } else if (c == "tyrearea") {
      auto v = numbers(w, 5, 5);
      r.tyre_areas.push_back({v[0], v[1], v[2], v[3], static_cast<int>(v[4])});
    } else if (c == "sine") {
      auto v = numbers(w, 7, 7);
      r.sines.push_back({v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
    } else if (c == "trapezoid") {
      auto v = numbers(w, 8, 8);
      r.trapezoids.push_back({v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]});
    } else if (c == "ground") {
      auto v = numbers(w, 3, 4);
      r.env.push_back({v[0], static_cast<int>(v[1]), v[2], v.size() > 3 ? v[3] : 0.0});
    } else if (c == "pad") {
      r.pad_to = static_cast<std::size_t>(numbers(w, 1, 1)[0]);
    } else {
      error("unknown command '" + c + "'");
    }
  }
};

}  // namespace

// Strips text from '#' to the end of each line and splits on whitespace; blank lines are skipped
// but still counted, so error line numbers match the file.
Road parse(std::istream& in, const std::string& name) {
  Parser p;
  p.name = name;
  std::string text;
  while (std::getline(in, text)) {
    ++p.line;
    const auto hash = text.find('#');
    if (hash != std::string::npos) text.erase(hash);
    std::istringstream ws(text);
    std::vector<std::string> words;
    for (std::string w; ws >> w;) words.push_back(w);
    if (!words.empty()) p.command(words);
  }
  if (p.road.segments.empty()) throw std::runtime_error(name + ": the road has no segments");
  return p.road;
}

// The path doubles as the name in error messages.
Road parse_file(const std::string& path) {
  std::ifstream f(path);
  if (!f) throw std::runtime_error("cannot open " + path);
  return parse(f, path);
}

// %.17g gives enough significant digits for every double to read back to the same value.
void write_text(std::ostream& out, const std::vector<double>& v) {
  char buf[40];
  for (double x : v) {
    std::snprintf(buf, sizeof buf, "%.17g\n", x);
    out << buf;
  }
}

// Raw doubles in the host's byte order with no header or count: v.size() times 8 bytes.
void write_binary(std::ostream& out, const std::vector<double>& v) {
  out.write(reinterpret_cast<const char*>(v.data()),
            static_cast<std::streamsize>(v.size() * sizeof(double)));
}

void write_cpp(std::ostream& out, const std::vector<double>& v, const std::string& name) {
  out << "// Road data vector written by roadbuild.\n";
  // A namespace-scope const has internal linkage in C++, so the extern declaration first gives the
  // array external linkage.
  out << "extern const double " << name << "[" << v.size() << "];\n";
  out << "const double " << name << "[" << v.size() << "] = {\n";
  char buf[40];
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%.17g", v[i]);
    out << "  " << buf << (i + 1 < v.size() ? ",\n" : "\n");
  }
  out << "};\n";
}

}  // namespace roadbuild
