// Nested counting loops over int and long locals, n rounds.
public class BenchLoop {
    public static void main(String[] args) {
        int n = Integer.parseInt(args[0]);
        long sum = 0;
        for (int i = 0; i < n; i++) {
            int x = i;
            for (int j = 0; j < 100; j++) {
                x = x * 31 + j;
                if ((x & 1) == 0) sum += x >> 3;
                else sum -= j;
            }
        }
        System.out.println(sum);
    }
}
