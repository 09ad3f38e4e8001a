// Static, virtual, interface and private calls with few arguments, n rounds.
public class BenchCalls {
    interface Shape {
        int area(int scale);
    }

    static class Square implements Shape {
        final int side;
        Square(int side) { this.side = side; }
        public int area(int scale) { return side * side * scale; }
    }

    static class Rectangle implements Shape {
        final int w, h;
        Rectangle(int w, int h) { this.w = w; this.h = h; }
        public int area(int scale) { return w * h * scale; }
    }

    private int count;

    private void bump(int by) { count += by; }

    int next(int v) { return v + 1; }

    static int add(int a, int b) { return a + b; }

    static int add3(int a, int b, int c) { return add(add(a, b), c); }

    public static void main(String[] args) {
        int n = Integer.parseInt(args[0]);
        Shape[] shapes = {new Square(3), new Rectangle(2, 5), new Square(4)};
        BenchCalls self = new BenchCalls();
        long sum = 0;
        for (int i = 0; i < n; i++) {
            sum += add3(i, 1, 2);
            sum += shapes[i % 3].area(i & 7);
            sum += self.next(i);
            self.bump(i & 3);
        }
        System.out.println(sum + self.count);
    }
}
