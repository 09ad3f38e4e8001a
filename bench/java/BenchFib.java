// Recursion: the naive Fibonacci function, n rounds of fib(20).
public class BenchFib {
    static int fib(int k) { return k < 2 ? k : fib(k - 1) + fib(k - 2); }

    public static void main(String[] args) {
        int n = Integer.parseInt(args[0]);
        long sum = 0;
        for (int i = 0; i < n; i++) sum += fib(20);
        System.out.println(sum);
    }
}
