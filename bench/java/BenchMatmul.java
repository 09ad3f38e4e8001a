// Products of 40 x 40 int matrices held as arrays of arrays, n rounds.
public class BenchMatmul {
    public static void main(String[] args) {
        int n = Integer.parseInt(args[0]);
        final int size = 40;
        int[][] a = new int[size][size], b = new int[size][size], c = new int[size][size];
        for (int i = 0; i < size; i++)
            for (int j = 0; j < size; j++) {
                a[i][j] = i + j;
                b[i][j] = i - j;
            }
        long trace = 0;
        for (int round = 0; round < n; round++) {
            for (int i = 0; i < size; i++) {
                int[] ai = a[i], ci = c[i];
                for (int j = 0; j < size; j++) {
                    int s = 0;
                    for (int k = 0; k < size; k++) s += ai[k] * b[k][j];
                    ci[j] = s;
                }
            }
            trace += c[round % size][round % size];
            a[round % size][0]++;
        }
        System.out.println(trace);
    }
}
