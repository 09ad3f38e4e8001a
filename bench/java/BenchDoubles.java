// double and float arithmetic: a series, a Newton square root and float
// scaling, n rounds; the result printed as a whole number.
public class BenchDoubles {
    static double sqrt(double v) {
        double x = v > 1 ? v / 2 : 1;
        for (int i = 0; i < 12; i++) x = (x + v / x) * 0.5;
        return x;
    }

    public static void main(String[] args) {
        int n = Integer.parseInt(args[0]);
        double sum = 0;
        float f = 1.5f;
        for (int i = 1; i <= n; i++) {
            sum += 1.0 / ((double) i * i);
            sum += sqrt(i) * 1e-6;
            f = f * 1.0001f + 0.25f;
            if (f > 1000f) f = 1.5f;
        }
        System.out.println((long) (sum * 1e9) + (long) (f * 1000));
    }
}
