// Planar IK solvers: they turn the joints of an IkChain2D (ik_chain2d.h) so that its end
// effector reaches a 2D target. Angles are radians, everything is double precision.
//
//   IkSolver2D          the interface. SetChain (the solver does not own the chain),
//                       SetTarget, Solve, SolveBlended(t), SetTolerance (default 0.01).
//   TwoBoneIkSolver2D   analytic, for a chain of exactly two joints. The elbow keeps the
//                       side it bends to (the sign of joint 1's angle). A target beyond
//                       reach gets the arm pointing straight at it; one nearer than the
//                       two lengths allow gets the arm folded toward it; a target on the
//                       base leaves the angles as they are. SolveBlended does nothing.
//   JacobianIkSolver2D  iterative, any number of joints, at most 20 iterations (see
//                       SetMaxIterations). Each iteration stops when the end effector is
//                       within the tolerance on both axes; otherwise it aims at a target
//                       turned at most kMaxAimTurn from the end effector as seen from the
//                       base (LimitStep), steps the angles by the Jacobian's
//                       pseudo-inverse times the remaining error, and moves no joint by
//                       more than kMaxJointStep. A target beyond reach is pulled onto
//                       the reach circle. Where the pseudo-inverse does not exist (J or
//                       J x J^T singular, as for a straight chain) or gives a step that is
//                       not finite, that iteration steps by the transpose instead. With a
//                       rest pose set, the rest angles projected onto the null space of
//                       the final Jacobian are added once after the iterations: to first
//                       order the end effector does not move.
//
//   IkChain2D chain;
//   chain.SetBase(0, 0);
//   chain.AddJoint(50, 0.4);
//   chain.AddJoint(50, -0.8);
//   TwoBoneIkSolver2D solver;
//   solver.SetChain(&chain);
//   solver.SetTarget(60, 30);
//   solver.Solve();  // chain.GetJoint(j).GetAngle() now reach for (60, 30)
#pragma once

#include <memory>
#include <vector>

#include "zebanimation/submodules/ik/solveik2d/gmath.h"
#include "zebanimation/submodules/ik/solveik2d/ik_chain2d.h"

class IkSolver2D {
  public:
    static constexpr double kDefaultTolerance = 0.01;

    virtual ~IkSolver2D() = default;

    virtual void SetChain(IkChain2D* chain) = 0;
    virtual void SetTarget(double x, double y) = 0;
    // Moves the chain's joint angles toward the target. A chain must be set.
    virtual void Solve() = 0;
    // Solves, then keeps the fraction t of each angle's change. Here: nothing.
    virtual void SolveBlended(double t);
    virtual void SetTolerance(double tolerance);

    IkChain2D* GetChain() const { return chain_; }
    double GetTolerance() const { return tolerance_; }

  protected:
    IkChain2D* chain_ = nullptr;
    double tolerance_ = kDefaultTolerance;
};

class TwoBoneIkSolver2D : public IkSolver2D {
  public:
    // The largest float below pi: the elbow's interior angle of a straight arm, and the
    // shoulder's turn away from the target when the arm folds back along itself.
    static constexpr double kNearPi = 3.1415925025939941;
    // The half turn the elbow angle is measured from: the float 3.141592.
    static constexpr double kElbowHalfTurn = 3.1415920257568359;

    void SetChain(IkChain2D* chain) override { chain_ = chain; }
    void SetTarget(double x, double y) override;
    void Solve() override;

  private:
    double targetX_ = 0.0;
    double targetY_ = 0.0;
};

class JacobianIkSolver2D : public IkSolver2D {
  public:
    static constexpr int kDefaultMaxIterations = 20;
    // The largest turn, seen from the base, between the end effector and the point an
    // iteration aims at: the float pi / 8.
    static constexpr double kMaxAimTurn = 0.3926990032196045;
    // The largest change of one joint angle in one iteration: the float pi / 16.
    static constexpr double kMaxJointStep = 0.19634950160980225;

    JacobianIkSolver2D();
    ~JacobianIkSolver2D() override;

    void SetChain(IkChain2D* chain) override { chain_ = chain; }
    void SetTarget(double x, double y) override;
    void Solve() override;
    void SolveBlended(double t) override;

    // Copies the joint angles of `pose` as the rest pose; null (or a pose without
    // joints) discards it. The rest pose applies while its joint count matches the
    // solved chain's.
    void SetRestPose(const IkChain2D* pose);
    void SetMaxIterations(int iterations) { maxIterations_ = iterations; }

    // The point one iteration aims at: `target` itself when it lies within kMaxAimTurn of
    // the end effector's direction from the base; otherwise the point turned kMaxAimTurn
    // toward it, its distance from the base moved the same fraction of the way from the
    // end effector's to the target's. A zero direction (end effector or target on the
    // base) has no angle to limit: the target is kept.
    static IkPoint2D LimitStep(IkPoint2D base, IkPoint2D endEffector, IkPoint2D target);

  private:
    // The 2 x n Jacobian at the positions in positions_: column j is how the end
    // effector moves as joint j turns, scaled by the joint's weight.
    void BuildJacobian(GMatrix& jacobian) const;
    // Turns the joints by the clamped, weighted step that moves the end effector by
    // `error` (first order).
    void StepToward(const GMatrix& jacobian, const GVector<double>& error);
    // Adds the rest pose projected onto the null space of the current Jacobian.
    void ApplyRestPose();

    double targetX_ = 0.0;
    double targetY_ = 0.0;
    std::unique_ptr<GVector<double>> restPose_;
    int maxIterations_ = kDefaultMaxIterations;
    int jointCount_ = 0;                // the chain's, taken at each Solve
    std::vector<IkPoint2D> positions_;  // forward kinematics, reused across iterations
};
