// roadbuild: writes a road data vector from a road description.
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "roadbuild.h"

namespace {

// Printed to standard output by -h and --help; lists the options and the description commands.
const char* kHelp = R"(usage: roadbuild [options] DESCRIPTION

Writes the road data vector (64-bit reals) that the road block loads, from a
small text description of the road. Stand-in for the host's road editor.

options:
  -o FILE            write to FILE (default: standard output)
  --format FMT       text (one value per line, default), binary (native
                     doubles) or cpp (a C++ array definition)
  --name NAME        array name for --format cpp (default road_data)
  --info             print length, segment count and element count instead
  -h, --help         this text

description, one command per line, '#' starts a comment, 'end' stands for the
road's total length and 'pi' for 3.14159...:
  id N                    road identifier (header element 0; default 1)
  open | closed           open road (default) or a loop whose end meets its start
  friction MU             default friction coefficient (default 1)
  tyreset N               default tyre parameter set (default 1)
  general V1 .. V10       values passed to the block's general-data output
  start X Y PSI           start point and heading (rad) of the first segment
  straight L              straight segment of length L (m)
  arc L K                 circular arc of length L and curvature K (1/m, + left)
  clothoid L K0 K1        clothoid from curvature K0 to K1
  spline BX CX DX BY CY DY  cubic x(t), y(t) in the segment's frame (length computed)
  height linear|rounded|cubic   height interpolation (default linear)
  hpoint S Z [ZSMOOTH]    height profile point (default: flat)
  qpoint S Q              cross-slope point, Q in rad (default: none)
  lanes S NL NR W [T [E]] lane section at S: NL left and NR right lanes of width
                          W, transition length T, extra width E (default: 1 + 1
                          lanes of 3.5 m)
  frictionmap S0 D0 LEN WIDTH MU   uniform friction map
  custommap S0 D0 LEN WIDTH H      uniform custom height map
  tyrearea S0 D0 LEN WIDTH SET     tyre parameter area
  sine S0 D0 WIDTH WAVELENGTH AMPLITUDE GAP N        sine bumps
  trapezoid S0 D0 WIDTH BASE HEIGHT GAP N ANGLE      trapezoid bumps
  ground S TYPE WIDTH [HEIGHT]   environment section (1 slope, 2 embankment)
  pad N                   append zero elements up to N elements in total

Segment start points, s values and headings are computed from the chain.
)";

}  // namespace

// Exit code 2 marks command-line errors and 1 any failure to read, build or write. A closed road
// that ends away from its start still exits with 0 after its warning.
int main(int argc, char** argv) {
  std::string out_path, format = "text", name = "road_data", input;
  bool info = false;
  // A description path may appear only once, and a second one is an error. An option that needs a
  // value but comes last makes the value lambda exit with code 2.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances i past the consumed value, so the loop does not read it again as an option or a
    // path.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "roadbuild: " << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      std::cout << kHelp;
      return 0;
    } else if (a == "-o") {
      out_path = value();
    } else if (a == "--format") {
      format = value();
    } else if (a == "--name") {
      name = value();
    } else if (a == "--info") {
      info = true;
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "roadbuild: unknown option " << a << " (try --help)\n";
      return 2;
    } else if (input.empty()) {
      input = a;
    } else {
      std::cerr << "roadbuild: one description at a time\n";
      return 2;
    }
  }
  if (input.empty()) {
    std::cerr << "roadbuild: no description given (try --help)\n";
    return 2;
  }
  // Checked only after all arguments are read, so a bad format fails here, with --info too, before
  // any input is read.
  if (format != "text" && format != "binary" && format != "cpp") {
    std::cerr << "roadbuild: unknown format " << format << "\n";
    return 2;
  }
  try {
    // The road is parsed and built before --info is looked at, so --info reports the same errors a
    // real write would.
    const roadbuild::Road road = roadbuild::parse_file(input);
    const std::vector<double> v = roadbuild::build(road);
    if (info) {
      const auto poses = roadbuild::segment_poses(road);
      // The last pose from segment_poses is reported as the road's end point.
      const auto& e = poses.back();
      std::cout << "length " << roadbuild::road_length(road) << " m, " << road.segments.size()
                << " segments, " << v.size() << " elements, " << (road.closed ? "closed" : "open")
                << ", end point (" << e.x << ", " << e.y << ")\n";
      return 0;
    }
    // The file is opened only with -o, in binary mode for binary output; otherwise output goes to
    // standard output.
    std::ofstream file;
    if (!out_path.empty()) {
      file.open(out_path, format == "binary" ? std::ios::binary : std::ios::out);
      if (!file) {
        std::cerr << "roadbuild: cannot write " << out_path << "\n";
        return 1;
      }
    }
    std::ostream& out = out_path.empty() ? std::cout : file;
    if (format == "text")
      roadbuild::write_text(out, v);
    else if (format == "binary")
      roadbuild::write_binary(out, v);
    else
      roadbuild::write_cpp(out, v, name);
    // For a closed road, a distance over 0.01 m between the last pose and the start point (x0, y0)
    // only produces a warning on standard error. The warning comes after the data have been
    // written.
    if (road.closed) {
      const auto& e = roadbuild::segment_poses(road).back();
      const double gap = std::hypot(e.x - road.x0, e.y - road.y0);
      if (gap > 0.01)
        std::cerr << "roadbuild: warning: closed road ends " << gap << " m from its start\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "roadbuild: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
