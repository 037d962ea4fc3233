import { describe, expect, it } from "vitest";
import type { GraphDataDto } from "@velloran/core-bindings";
import { drawnGraph, neighbourhood, searchTitles } from "./model";

// a-b, b-c (twice, once each way), c-d, a-a, b to an id outside the live notes; e alone.
const data: GraphDataDto = {
  ids: ["a", "b", "c", "d", "e", "gone"],
  titles: ["Alpha", "Beta", "Gamma", "Delta", "Epsilon"],
  tags: [[], [], [], [], []],
  weights: [3, 4, 3, 1, 0],
  edges: [0, 1, 1, 2, 2, 1, 2, 3, 0, 0, 1, 5],
};

describe("drawnGraph", () => {
  it("draws each link between live notes once", () => {
    const g = drawnGraph(data);
    expect(g.nodes).toEqual([0, 1, 2, 3, 4]);
    expect(g.edges).toEqual([0, 1, 1, 2, 2, 3]);
  });
  it("keeps only links inside the kept notes", () => {
    expect(drawnGraph(data, new Set([1, 2, 4]))).toEqual({ nodes: [1, 2, 4], edges: [1, 2] });
  });
});

describe("neighbourhood", () => {
  it.each([
    [0, 1, [0, 1]],
    [0, 2, [0, 1, 2]],
    [3, 1, [2, 3]],
    [2, 5, [0, 1, 2, 3]],
    [4, 2, [4]],
  ])("of %i at depth %i", (center, depth, want) => {
    expect([...neighbourhood(data, center, depth)].sort()).toEqual(want);
  });
});

describe("searchTitles", () => {
  const titles = ["Weekly review", "Review of books", "Books", "review"];
  it("finds every word, prefix matches and short titles first", () => {
    expect(searchTitles(titles, "review", 10)).toEqual([3, 1, 0]);
    expect(searchTitles(titles, "BOOKS review", 10)).toEqual([1]);
    expect(searchTitles(titles, "  ", 10)).toEqual([]);
    expect(searchTitles(titles, "review", 1, [0, 1])).toEqual([1]);
  });
});
