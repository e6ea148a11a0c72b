// A planar chain of revolute joints.
//
// IkChain2D starts at a base point (default (100, 100)) with a base angle (default 0)
// and holds joints in order. Each IkJoint2D has an angle relative to the direction of
// the previous bone (joint 0: relative to the base angle), a length, and a weight
// (default 1.0) that scales the Jacobian solver's steps for that joint. Angles are
// radians; everything is double precision.
//
// Positions come from forward kinematics: starting at the base with the base angle, each
// joint k turns the direction by its angle and moves by its length. Position 0 is the
// base, position k the end of joint k - 1, position GetJointCount() the end effector.
//
//   IkChain2D chain;
//   chain.SetBase(0, 0);
//   chain.AddJoint(50, 0.3);
//   chain.AddJoint(40, -0.6);
//   IkPoint2D hand = chain.GetEndEffector();
//   int picked = chain.FindNearestJoint({12, 3});  // -1 when nothing is within 10
#pragma once

#include <span>
#include <vector>

struct IkPoint2D {
    double x = 0.0;
    double y = 0.0;
};

class IkJoint2D {
  public:
    IkJoint2D(double length, double angle) : angle_(angle), length_(length) {}
    virtual ~IkJoint2D() = default;

    void SetAngle(double angle) { angle_ = angle; }
    double GetAngle() const { return angle_; }
    void AddAngle(double delta) { angle_ += delta; }
    void SetLength(double length) { length_ = length; }
    double GetLength() const { return length_; }
    void SetWeight(double weight) { weight_ = weight; }
    double GetWeight() const { return weight_; }

  private:
    double angle_;
    double length_;
    double weight_ = 1.0;
};

class IkChain2D {
  public:
    // The distance below which FindNearestJoint answers a position.
    static constexpr double kPickRadius = 10.0;

    virtual ~IkChain2D() = default;

    // Appends a joint with weight 1.0.
    void AddJoint(double length, double angle);
    IkJoint2D& GetJoint(int index);
    const IkJoint2D& GetJoint(int index) const;
    int GetJointCount() const { return static_cast<int>(joints_.size()); }

    void SetBase(double x, double y) { base_ = {x, y}; }
    IkPoint2D GetBase() const { return base_; }
    void SetBaseAngle(double angle) { baseAngle_ = angle; }
    double GetBaseAngle() const { return baseAngle_; }

    // Position `index`, 0 (the base) to GetJointCount() (the end effector).
    IkPoint2D GetJointPosition(int index) const;
    IkPoint2D GetEndEffector() const;
    // Every position at once, base first: positions must hold GetJointCount() + 1 points.
    void GetJointPositions(std::span<IkPoint2D> positions) const;
    // Sum of the joint lengths.
    double GetTotalLength() const;
    // The index of the position nearest to `point` when that distance is below
    // kPickRadius, else -1; of equally near positions the lowest index wins.
    int FindNearestJoint(IkPoint2D point) const;

  private:
    // Runs forward kinematics over the first `jointCount` joints, handing each position
    // (base first, `jointCount` + 1 in all) with its index to `visit`.
    template <typename Visitor>
    void WalkPositions(int jointCount, Visitor&& visit) const;

    std::vector<IkJoint2D> joints_;
    IkPoint2D base_{100.0, 100.0};
    double baseAngle_ = 0.0;
};
