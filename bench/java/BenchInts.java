// int and long arithmetic, calls and branches, n rounds.
public class BenchInts {
    static int gcd(int a, int b) {
        while (b != 0) {
            int t = a % b;
            a = b;
            b = t;
        }
        return a;
    }

    public static void main(String[] args) {
        int n = Integer.parseInt(args[0]);
        long sum = 0;
        for (int i = 1; i <= n; i++) {
            sum += gcd(i * 7919, 104729) + (i >>> 3) - (i << 2) + i % 13;
            sum ^= (long) i * 2654435761L;
        }
        System.out.println(sum);
    }
}
