// Generates float_strictmath_table.inc: the bit patterns of StrictMath.sin,
// cos and tan (the results the VM's math kernels must reproduce exactly) for
// a fixed set of arguments: special values, neighbours of multiples of pi/2,
// and seeded random arguments over every range the argument reduction
// distinguishes. Regenerate with
//   java jvm/core/test/float_strictmath_table.java > jvm/core/test/float_strictmath_table.inc
import java.util.ArrayList;
import java.util.List;
import java.util.Random;

class FloatStrictMathTable {
    public static void main(String[] args) {
        List<Double> xs = new ArrayList<>();
        double[] fixed = {0.0, -0.0, 1.0, -1.0, 0.5, 1e-9, 0x1p-27, 0x1p-28, 0x1p-1074, 0.3, 0.6744, 0.78125,
                Math.PI / 4, Math.PI / 2, -Math.PI / 2, Math.PI, 3 * Math.PI / 4, 2 * Math.PI, 1e6, 0x1p19 * Math.PI / 2,
                1e22, -1e22, 1e300, Double.MAX_VALUE, -Double.MAX_VALUE, 0x1p1023, 6.0e9, 1.0e15, 0x1.921fb54442d18p52};
        for (double x : fixed) xs.add(x);
        // Neighbours of n * pi/2, where reduction cancels most.
        for (int n = 1; n <= 70; n++) {
            double m = n * (Math.PI / 2);
            xs.add(m);
            xs.add(Math.nextUp(m));
            xs.add(-Math.nextDown(m));
        }
        Random rng = new Random(0x51A7E5L);
        for (int i = 0; i < 300; i++) xs.add((rng.nextDouble() * 2 - 1) * Math.PI / 4);        // no reduction
        for (int i = 0; i < 300; i++) xs.add((rng.nextDouble() * 2 - 1) * 3 * Math.PI / 4);    // n = +-1
        for (int i = 0; i < 300; i++) xs.add((rng.nextDouble() * 2 - 1) * 0x1p19 * Math.PI / 2); // medium
        for (int i = 0; i < 300; i++) xs.add(Math.scalb(rng.nextDouble() + 1, 20 + rng.nextInt(1003)) * (rng.nextBoolean() ? 1 : -1)); // large
        for (int i = 0; i < 200; i++) xs.add(Double.longBitsToDouble(rng.nextLong() & 0x7FEFFFFFFFFFFFFFL) * (rng.nextBoolean() ? 1 : -1));
        for (double x : xs) {
            System.out.printf("{0x%016XULL, 0x%016XULL, 0x%016XULL, 0x%016XULL},%n",
                    Double.doubleToRawLongBits(x), Double.doubleToRawLongBits(StrictMath.sin(x)),
                    Double.doubleToRawLongBits(StrictMath.cos(x)), Double.doubleToRawLongBits(StrictMath.tan(x)));
        }
    }
}
