// 4x4 transform helpers.
#include <gtest/gtest.h>

#include "blocks/anblaux.h"

namespace {

// Compares m with the listed values in storage order, each within tol. Only as many elements as
// want holds are checked, and a failure names its index.
void expect_transform(const double* m, std::initializer_list<double> want, double tol = 1e-15)
{
  int k = 0;
  for (double w : want) {
    EXPECT_NEAR(m[k], w, tol) << "element " << k;
    ++k;
  }
}

// Applies m to the point p (homogeneous, w = 1).
void apply(const double* m, const double p[3], double out[3])
{
  // The matrix is column-major: row r of column c sits at m[r + 4c], so the translation is
  // m[12..14] and the bottom row m[3], m[7], m[11], m[15] is never read.
  for (int r = 0; r < 3; ++r) {
    out[r] = m[r] * p[0] + m[r + 4] * p[1] + m[r + 8] * p[2] + m[r + 12];
  }
}

TEST(Anbl, TransAndScale)
{
  double m[16];
  const double t[3] = {1, 2, 3};
  EXPECT_EQ(anbl_trans(m, t), m);
  // Identity rotation with the translation (1, 2, 3) in elements 12 to 14.
  expect_transform(m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1});
  const double s[3] = {2, 1, 1};
  anbl_scale(m, s);
  // Scaling by (2, 1, 1) doubles only element 0, and the translation stays at (1, 2, 3).
  expect_transform(m, {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1});
}

TEST(Anbl, CardanAndEuler)
{
  double m[16];
  const double yaw[3] = {90, 0, 0};
  EXPECT_EQ(anbl_cardan(m, yaw), m);
  // Angles are in degrees: a yaw of 90 turns the x axis (column 0) to (0, 1, 0) and the y axis to
  // (-1, 0, 0).
  expect_transform(m, {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  const double roll[3] = {0, 0, 90};
  anbl_cardan(m, roll);
  // Angle 2 turns about x: the y axis goes to (0, 0, 1) and the z axis to (0, -1, 0).
  expect_transform(m, {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1});
  const double zero[3] = {0, 0, 0};
  // Each call rewrites the whole matrix, so zero angles give the identity whatever m held before.
  anbl_cardan(m, zero);
  expect_transform(m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});

  // Euler (a, 0, b) is a turn about z by a + b.
  double e[16];
  double c[16];
  const double ea[3] = {30, 0, 25};
  const double ca[3] = {55, 0, 0};
  anbl_euler(e, ea);
  anbl_cardan(c, ca);
  for (int k = 0; k < 16; ++k) {
    EXPECT_NEAR(e[k], c[k], 1e-15) << k;
  }
  // Cardan order: Rz(a0) Ry(a1) Rx(a2) applied to a point.
  const double a[3] = {20, 35, -50};
  anbl_cardan(m, a);
  double rx[16], ry[16], rz[16], t1[16], t2[16];
  const double ax[3] = {0, 0, -50}, ay[3] = {0, 35, 0}, az[3] = {20, 0, 0};
  anbl_cardan(rx, ax);
  anbl_cardan(ry, ay);
  anbl_cardan(rz, az);
  anbl_matmult(t1, ry, rx);
  // t2 = Rz (Ry Rx), so a point is turned about x first, then y, then z.
  anbl_matmult(t2, rz, t1);
  for (int k = 0; k < 16; ++k) {
    EXPECT_NEAR(m[k], t2[k], 1e-15) << k;
  }
}

TEST(Anbl, MatMultComposesPoses)
{
  double T[16], R[16], out[16];
  const double t[3] = {1, 2, 3};
  const double yaw[3] = {90, 0, 0};
  anbl_trans(T, t);
  anbl_cardan(R, yaw);
  R[3] = 5.0;  // bottom rows are not read
  EXPECT_EQ(anbl_matmult(out, T, R), out);
  const double p[3] = {1, 0, 0};
  double q[3];
  apply(out, p, q);
  // The point (1, 0, 0) turned 90 degrees is (0, 1, 0), and adding T's (1, 2, 3) gives (1, 3, 3).
  EXPECT_NEAR(q[0], 1.0, 1e-15);
  EXPECT_NEAR(q[1], 3.0, 1e-15);
  EXPECT_NEAR(q[2], 3.0, 1e-15);
  // The result's bottom row is written as 0, 0, 0, 1, whatever R held there.
  EXPECT_EQ(out[3], 0.0);
  EXPECT_EQ(out[15], 1.0);
}

TEST(Anbl, CompactForm)
{
  double m[16];
  const double t[3] = {1.5, -2.25, 1e-9};
  anbl_trans(m, t);
  m[4] = 0.1;
  float c[12];
  // The compact form is 12 floats with c[3k + r] = m[4k + r], for the rotation columns k = 0..2
  // and the translation k = 3, so m[4] lands in c[3].
  EXPECT_EQ(anbl_convert_matrix(c, m), c);
  const float want[12] = {1, 0, 0, 0.1F, 1, 0, 0, 0, 1, 1.5F, -2.25F, 1e-9F};
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(c[k], want[k]) << k;
  }
  EXPECT_EQ(sizeof(ANBLMat0) / sizeof(ANBLMat0[0]), 16U);
}

}  // namespace
