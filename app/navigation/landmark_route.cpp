// The cheapest route between landmarks: one Dijkstra search over the links, from several
// starts to several goals; a route between two landmarks is its simplest case.
#include <algorithm>
#include <cfloat>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

#include "app/datafiles/error_code.h"
#include "app/navigation/floor.h"

uint32_t LandmarkGraph::FindRoute(int from, int to, LandmarkRoute& out) {
    if (from != to) {
        return FindRouteBetween({{from, 0.0}}, {{to, 0.0}}, out);
    }
    // The same landmark: to is appended, and the labels are left as they were.
    if (from < 0 || from >= GetNodeCount()) {
        return kStatusEFail;
    }
    out.cost = 0.0f;
    out.nodes.push_back(to);
    return kStatusOk;
}

uint32_t LandmarkGraph::FindRouteBetween(const std::vector<LandmarkEnd>& starts,
                                         const std::vector<LandmarkEnd>& goals,
                                         LandmarkRoute& out) {
    const int count = GetNodeCount();
    const auto valid = [count](const LandmarkEnd& end) {
        return end.node >= 0 && end.node < count;
    };
    if (!std::all_of(starts.begin(), starts.end(), valid) ||
        !std::all_of(goals.begin(), goals.end(), valid)) {
        return kStatusEFail;
    }
    // Labels add up in double; each node's bestCost shows its label as a float.
    constexpr double kUnreached = DBL_MAX;
    std::vector<double> label(count, kUnreached);
    std::vector<double> goalCost(count, kUnreached);
    std::vector<int> previous(count, -1);
    std::vector<bool> settled(count, false);
    for (LandmarkNode& node : nodes_) {
        node.bestCost = FLT_MAX;
    }
    // Nearest label first, the lower index on equal labels; a label only ever improves
    // strictly, so the first route found to a node stays on ties.
    using Entry = std::pair<double, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    for (const LandmarkEnd& start : starts) {
        if (start.cost < label[start.node]) {
            label[start.node] = start.cost;
            nodes_[start.node].bestCost = static_cast<float>(start.cost);
            queue.push({start.cost, start.node});
        }
    }
    for (const LandmarkEnd& goal : goals) {
        goalCost[goal.node] = std::min(goalCost[goal.node], goal.cost);
    }
    // The search stops at the first label that does not beat the best goal reached (its
    // cost included): no route on from there can. A goal of no cost thus ends it as soon
    // as it is reached, before its links change any label.
    double best = kUnreached;
    int bestGoal = -1;
    while (!queue.empty()) {
        const auto [distance, node] = queue.top();
        queue.pop();
        if (settled[node]) {
            continue;
        }
        settled[node] = true;
        if (goalCost[node] != kUnreached && distance + goalCost[node] < best) {
            best = distance + goalCost[node];
            bestGoal = node;
        }
        if (distance >= best) {
            break;
        }
        for (const LandmarkLink& link : nodes_[node].links) {
            const double candidate = distance + double(link.length);
            if (candidate < label[link.node]) {
                label[link.node] = candidate;
                previous[link.node] = node;
                nodes_[link.node].bestCost = static_cast<float>(candidate);
                queue.push({candidate, link.node});
            }
        }
    }
    if (bestGoal < 0) {
        return kStatusOk;  // no goal reachable: out stays as it was
    }
    std::vector<int> route;
    for (int node = bestGoal; node != -1; node = previous[node]) {
        route.push_back(node);
    }
    out.nodes.assign(route.rbegin(), route.rend());
    out.cost = static_cast<float>(best);
    return kStatusOk;
}
