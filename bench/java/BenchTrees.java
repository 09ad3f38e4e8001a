// Binary trees of depth 10 made and walked, n rounds: object churn that
// needs the collector.
public class BenchTrees {
    static final class Node {
        final Node left, right;
        Node(Node left, Node right) { this.left = left; this.right = right; }
        int count() { return 1 + (left == null ? 0 : left.count()) + (right == null ? 0 : right.count()); }
    }

    static Node make(int depth) { return depth == 0 ? new Node(null, null) : new Node(make(depth - 1), make(depth - 1)); }

    public static void main(String[] args) {
        int n = Integer.parseInt(args[0]);
        Node keep = make(6);
        long sum = 0;
        for (int i = 0; i < n; i++) sum += make(10).count();
        System.out.println(sum + keep.count());
    }
}
