/* tests/guests/logf_cases.h: formats and arguments for ollix_logf, one CASE a
 * line: logf_probe.c logs each, and the toolchain test formats the same with the
 * host's snprintf, which must give the same line. The values avoid the digits
 * past a double's 17 where printf prints the binary value exactly. */
CASE("plain text, no conversion")
CASE("%d %i %u %d", -42, 17, 4000000000u, -2147483647 - 1)
CASE("%5d|%-5d|%05d|%+d|% d|%+05d", 42, 42, 42, 42, 42, -42)
CASE("%x %X %#x %#X %o %#o %#x", 255u, 255u, 255u, 255u, 8u, 8u, 0u)
CASE("%.3d|%.0d|%8.3d|%-8.3x|", 7, 0, -7, 255u)
CASE("%lld %llu %llx %jd", -1234567890123LL, 18446744073709551615ULL, 0xfedcba9876543210ULL, (intmax_t)-9)
CASE("%ld %lu %zu %hd %hhu %hhd", -7L, 7UL, (size_t)9, (short)-3, (unsigned char)200, (signed char)-100)
CASE("%c%c %s %.2s %8s|%-8s|%*d|%-*d|%.*s", 'o', 'k', "text", "cut", "right", "left", 4, 1, 4, 2, 3, "abcdef")
CASE("%f %.2f %.0f %#.0f %.1f %.1f", 3.14159, -2.5, 2.5, 3.0, 0.05, 2.25)
CASE("%e %.3E %e %.0e %#.0e", 12345.678, 0.000123, -1e-300, 5e10, 7.0)
CASE("%g %g %g %g %g %g", 100000.0, 1000000.0, 0.0001, 0.00001, 123456789.0, 3.14159)
CASE("%.3g %#g %G %.10g %g %#.3g", 2.0 / 3, 1.5, 1e-10, 1.0 / 3, 0.5, 100.0)
CASE("%10.3f|%-10.2e|%010.1f|%+.2f|% .2f|%-+8.1f|", 3.14159, 31.4, -2.25, 1.0, 1.0, 2.5)
CASE("%f %f %e %g", 0.0, -0.0, 0.0, 0.0)
CASE("%f %F %g %e %5f|%-5F|", __builtin_inf(), -__builtin_inf(), __builtin_nan(""), -__builtin_inf(), __builtin_inf(), __builtin_inf())
CASE("%.1f %f %.17f %.20f", 1e20, 123456789012.5, 0.125, 0.5)
CASE("%%|%s|%%", "end")
CASE("%s|%600d", "a line longer than the line on the stack", 7)
