// The game program calls these interfaces by position too: every operation
// must sit at the slot its place in the interface gives it. Each list below
// is an interface's operations in their order; the first slot follows the
// three reference-counting operations (Release, AddRef, GetRefCount) of an
// interface, or the two destructor entries this ABI gives a class with a
// virtual destructor. A new operation is added to its list at its place.
#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "Zelta/DeviceState.h"
#include "Zelta/DeviceStateListener.h"
#include "Zelta/FileManager.h"
#include "Zelta/Font.h"
#include "Zelta/Graphics.h"
#include "Zelta/IFile.h"
#include "Zelta/Primitive2D.h"
#include "Zelta/Texture.h"
#include "Zelta/Thread.h"
#include "render/graphics/PostEffect.h"
#include "support/SlotOf.h"

namespace {

using namespace Zelta;

using ZeltaTest::SlotOf;

// One row of the table below. The slot expected of an operation is not stored: it is first plus
// the operation's index in the vector, so the order of the entries is itself the statement being
// tested. Sorting a list by name, or grouping related operations, would change what the test
// demands.
struct InterfaceSlots {
    // Used only in the failure message, together with the operation's own name. Nothing ties
    // either string to the member pointer beside it, so when an entry is copied for a new
    // operation both have to be changed, or a failure will name the wrong one.
    const char* name;
    // The slot of the first listed operation, counted from zero. It is 3 where Release, AddRef and
    // GetRefCount take slots 0 to 2, and 2 where the destructor entries take slots 0 and 1. A
    // wrong value here shifts the expectation for the whole interface, so every one of its entries
    // would fail by the same amount.
    std::ptrdiff_t first;
    // Pairs an operation's name with the slot found for it by SlotOf. The position in the vector
    // gives the expected slot and the second member the actual one; for IGraphics, Clear has index
    // 3 and must therefore be found at 3 + 3 = 6.
    std::vector<std::pair<const char*, std::ptrdiff_t>> operations;
};

// Calls none of the listed operations and creates no object of these interfaces; it works from
// member pointers alone. Renaming or removing a listed operation stops the test from compiling,
// while moving one or inserting another before it makes the comparison fail. A failure after an
// interface was edited means that callers using the old positions would reach a different
// operation, so the interface's order is the thing to check before the list is touched.
TEST(SlotOrder, EveryOperationOfTheRendererFilesAndThreadsKeepsItsPosition)
{
    // The lists are kept by hand. Reserved operations are listed as well because they take up
    // slots: without ReservedA, Apply would be expected at 19 while it sits at 20. An operation
    // appended to the end of an interface but not added here goes unnoticed, since only listed
    // entries are compared. Equal names do not mean equal slots: GetVertexCount is at 3 in
    // IPrimitive2D, 4 in ITrianglePrimitive2D and 5 in ILinePrimitive2D, so a list cannot be
    // carried over from a similar interface.
    const InterfaceSlots interfaces[] = {
        {"IGraphics", 3,
         {
             {"BeginScene", SlotOf(&IGraphics::BeginScene)},
             {"EndScene", SlotOf(&IGraphics::EndScene)},
             {"ReloadShaders", SlotOf(&IGraphics::ReloadShaders)},
             {"Clear", SlotOf(&IGraphics::Clear)},
             {"ClearRenderTarget", SlotOf(&IGraphics::ClearRenderTarget)},
             {"ClearDepthStencil", SlotOf(&IGraphics::ClearDepthStencil)},
             {"ClearCurrentDepthStencil", SlotOf(&IGraphics::ClearCurrentDepthStencil)},
             {"ClearStencil", SlotOf(&IGraphics::ClearStencil)},
             {"ClearBoundDepthStencil", SlotOf(&IGraphics::ClearBoundDepthStencil)},
             {"Present", SlotOf(&IGraphics::Present)},
             {"SetRenderTargets", SlotOf(&IGraphics::SetRenderTargets)},
             {"SetRenderTarget", SlotOf(&IGraphics::SetRenderTarget)},
             {"SetDepthStencilTarget", SlotOf(&IGraphics::SetDepthStencilTarget)},
             {"GetRenderTarget", SlotOf(&IGraphics::GetRenderTarget)},
             {"GetScreenTarget", SlotOf(&IGraphics::GetScreenTarget)},
             {"ResetRenderTargets", SlotOf(&IGraphics::ResetRenderTargets)},
             {"CreateDeviceState", SlotOf(&IGraphics::CreateDeviceState)},
             {"CreateConstantBufferSet", SlotOf(&IGraphics::CreateConstantBufferSet)},
             {"CreateCustomEffectFromShader", SlotOf(&IGraphics::CreateCustomEffectFromShader)},
             {"CreateCustomEffect", SlotOf(&IGraphics::CreateCustomEffect)},
             {"CreateTexture", SlotOf(&IGraphics::CreateTexture)},
             {"CreateEmptyTexture", SlotOf(&IGraphics::CreateEmptyTexture)},
             {"GetTexture", SlotOf(&IGraphics::GetTexture)},
             {"CreateScreenCopy", SlotOf(&IGraphics::CreateScreenCopy)},
             {"CreateRenderTarget", SlotOf(&IGraphics::CreateRenderTarget)},
             {"GetNamedRenderTarget", SlotOf(&IGraphics::GetNamedRenderTarget)},
             {"GetTemporaryRenderTarget", SlotOf(&IGraphics::GetTemporaryRenderTarget)},
             {"LoadTexture", SlotOf(&IGraphics::LoadTexture)},
             {"GetWhiteTexture", SlotOf(&IGraphics::GetWhiteTexture)},
             {"GetDitherTexture", SlotOf(&IGraphics::GetDitherTexture)},
             {"CreateDepthTexture", SlotOf(&IGraphics::CreateDepthTexture)},
             {"ReloadTexture", SlotOf(&IGraphics::ReloadTexture)},
             {"CreateLinePrimitive2D", SlotOf(&IGraphics::CreateLinePrimitive2D)},
             {"CreateTrianglePrimitive2D", SlotOf(&IGraphics::CreateTrianglePrimitive2D)},
             {"CreatePrimitive2D", SlotOf(&IGraphics::CreatePrimitive2D)},
             {"CreateSprite2D", SlotOf(&IGraphics::CreateSprite2D)},
             {"CreateSpriteMask", SlotOf(&IGraphics::CreateSpriteMask)},
             {"CreatePrimitive3D", SlotOf(&IGraphics::CreatePrimitive3D)},
             {"CreateSprite3D", SlotOf(&IGraphics::CreateSprite3D)},
             {"CreateParticle3D", SlotOf(&IGraphics::CreateParticle3D)},
             {"CreateLinePrimitive3D", SlotOf(&IGraphics::CreateLinePrimitive3D)},
             {"CreateMesh", SlotOf(&IGraphics::CreateMesh)},
             {"CreateCamera", SlotOf(&IGraphics::CreateCamera)},
             {"CreatePointLight", SlotOf(&IGraphics::CreatePointLight)},
             {"CreateDisplacementMap", SlotOf(&IGraphics::CreateDisplacementMap)},
             {"CreateShadeMask", SlotOf(&IGraphics::CreateShadeMask)},
             {"GetDirect3D", SlotOf(&IGraphics::GetDirect3D)},
             {"CopyTexture", SlotOf(&IGraphics::CopyTexture)},
             {"DrawTextureToTarget", SlotOf(&IGraphics::DrawTextureToTarget)},
             {"CopyTextureRect", SlotOf(&IGraphics::CopyTextureRect)},
             {"FillTexture", SlotOf(&IGraphics::FillTexture)},
             {"Reserved1", SlotOf(&IGraphics::Reserved1)},
             {"Reserved2", SlotOf(&IGraphics::Reserved2)},
             {"Reserved3", SlotOf(&IGraphics::Reserved3)},
             {"Reserved4", SlotOf(&IGraphics::Reserved4)},
             {"Reserved5", SlotOf(&IGraphics::Reserved5)},
             {"Reserved6", SlotOf(&IGraphics::Reserved6)},
             {"Reserved7", SlotOf(&IGraphics::Reserved7)},
             {"SaveTexture", SlotOf(&IGraphics::SaveTexture)},
             {"SetPresentCallback", SlotOf(&IGraphics::SetPresentCallback)},
         }},
        {"ITexture", 3,
         {
             {"GetResourceView", SlotOf(&ITexture::GetResourceView)},
             {"GetSurface", SlotOf(&ITexture::GetSurface)},
             {"GetSize", SlotOf(&ITexture::GetSize)},
             {"GetTextureSize", SlotOf(&ITexture::GetTextureSize)},
             {"GetType", SlotOf(&ITexture::GetType)},
             {"GetFormat", SlotOf(&ITexture::GetFormat)},
             {"Lock", SlotOf(&ITexture::Lock)},
             {"Unlock", SlotOf(&ITexture::Unlock)},
             {"GetPitch", SlotOf(&ITexture::GetPitch)},
             {"GetPixels", SlotOf(&ITexture::GetPixels)},
             {"GetName", SlotOf(&ITexture::GetName)},
             {"TakeChanged", SlotOf(&ITexture::TakeChanged)},
             {"SaveSnapshot", SlotOf(&ITexture::SaveSnapshot)},
             {"RestoreSnapshot", SlotOf(&ITexture::RestoreSnapshot)},
             {"ReleaseSnapshot", SlotOf(&ITexture::ReleaseSnapshot)},
             {"UpdateReadCopy", SlotOf(&ITexture::UpdateReadCopy)},
             {"UseLiveView", SlotOf(&ITexture::UseLiveView)},
             {"IsEmpty", SlotOf(&ITexture::IsEmpty)},
         }},
        {"IPostEffect", 3,
         {
             {"Begin", SlotOf(&IPostEffect::Begin)},
             {"Copy", SlotOf(&IPostEffect::Copy)},
             {"CopyLinear", SlotOf(&IPostEffect::CopyLinear)},
             {"BrightPassFilter", SlotOf(&IPostEffect::BrightPassFilter)},
             {"DownSample", SlotOf(&IPostEffect::DownSample)},
             {"GaussianFilter", SlotOf(&IPostEffect::GaussianFilter)},
             {"GaussianFilterProjectionShadow", SlotOf(&IPostEffect::GaussianFilterProjectionShadow)},
             {"MultipleGaussianBlurCommit", SlotOf(&IPostEffect::MultipleGaussianBlurCommit)},
             {"MultipleGaussianBlurCommitWithMask", SlotOf(&IPostEffect::MultipleGaussianBlurCommitWithMask)},
             {"GaussianBlur", SlotOf(&IPostEffect::GaussianBlur)},
             {"GaussianBlurWithMask", SlotOf(&IPostEffect::GaussianBlurWithMask)},
             {"DOFBlur", SlotOf(&IPostEffect::DOFBlur)},
             {"DOFFilter", SlotOf(&IPostEffect::DOFFilter)},
             {"Bloom", SlotOf(&IPostEffect::Bloom)},
             {"ToneMapping", SlotOf(&IPostEffect::ToneMapping)},
             {"Ripple", SlotOf(&IPostEffect::Ripple)},
             {"Raster", SlotOf(&IPostEffect::Raster)},
             {"Lens", SlotOf(&IPostEffect::Lens)},
             {"Page", SlotOf(&IPostEffect::Page)},
             {"HSV", SlotOf(&IPostEffect::HSV)},
             {"NegaPosi", SlotOf(&IPostEffect::NegaPosi)},
             {"Monochrome", SlotOf(&IPostEffect::Monochrome)},
             {"Sepia", SlotOf(&IPostEffect::Sepia)},
             {"RadialBlur", SlotOf(&IPostEffect::RadialBlur)},
             {"ColorLevel", SlotOf(&IPostEffect::ColorLevel)},
             {"UpdateTransitionRule", SlotOf(&IPostEffect::UpdateTransitionRule)},
             {"DirectionalBlur", SlotOf(&IPostEffect::DirectionalBlur)},
         }},
        {"IPrimitive2D", 3,
         {
             {"GetVertexCount", SlotOf(&IPrimitive2D::GetVertexCount)},
             {"GetMaxVertexCount", SlotOf(&IPrimitive2D::GetMaxVertexCount)},
             {"ClearVertices", SlotOf(&IPrimitive2D::ClearVertices)},
             {"AddQuad", SlotOf(&IPrimitive2D::AddQuad)},
             {"AddQuadTransformed", SlotOf(&IPrimitive2D::AddQuadTransformed)},
             {"UploadVertices", SlotOf(&IPrimitive2D::UploadVertices)},
             {"Draw", SlotOf(&IPrimitive2D::Draw)},
             {"SetBlendMode", SlotOf(&IPrimitive2D::SetBlendMode)},
             {"SetMask", SlotOf(&IPrimitive2D::SetMask)},
             {"SetTransitionTexture", SlotOf(&IPrimitive2D::SetTransitionTexture)},
             {"SetTransition", SlotOf(&IPrimitive2D::SetTransition)},
             {"SetCamera", SlotOf(&IPrimitive2D::SetCamera)},
             {"SetUserData", SlotOf(&IPrimitive2D::SetUserData)},
             {"SetQuadCapacity", SlotOf(&IPrimitive2D::SetQuadCapacity)},
             {"SetDither", SlotOf(&IPrimitive2D::SetDither)},
         }},
        {"ILinePrimitive2D", 3,
         {
             {"AddLine3D", SlotOf(&ILinePrimitive2D::AddLine3D)},
             {"AddLine", SlotOf(&ILinePrimitive2D::AddLine)},
             {"GetVertexCount", SlotOf(&ILinePrimitive2D::GetVertexCount)},
             {"GetMaxVertexCount", SlotOf(&ILinePrimitive2D::GetMaxVertexCount)},
             {"ClearVertices", SlotOf(&ILinePrimitive2D::ClearVertices)},
             {"UploadVertices", SlotOf(&ILinePrimitive2D::UploadVertices)},
             {"Draw", SlotOf(&ILinePrimitive2D::Draw)},
             {"SetBlendMode", SlotOf(&ILinePrimitive2D::SetBlendMode)},
         }},
        {"ITrianglePrimitive2D", 3,
         {
             {"AddTriangle", SlotOf(&ITrianglePrimitive2D::AddTriangle)},
             {"GetVertexCount", SlotOf(&ITrianglePrimitive2D::GetVertexCount)},
             {"GetMaxVertexCount", SlotOf(&ITrianglePrimitive2D::GetMaxVertexCount)},
             {"ClearVertices", SlotOf(&ITrianglePrimitive2D::ClearVertices)},
             {"UploadVertices", SlotOf(&ITrianglePrimitive2D::UploadVertices)},
             {"Draw", SlotOf(&ITrianglePrimitive2D::Draw)},
             {"SetBlendMode", SlotOf(&ITrianglePrimitive2D::SetBlendMode)},
         }},
        {"IFontManager", 3,
         {
             {"AddFontFile", SlotOf(&IFontManager::AddFontFile)},
             {"CreateFontRenderer", SlotOf(&IFontManager::CreateFontRenderer)},
             {"GetFaceCount", SlotOf(&IFontManager::GetFaceCount)},
             {"GetFaceName", SlotOf(&IFontManager::GetFaceName)},
         }},
        {"IFontRenderer", 3,
         {
             {"GetMetrics", SlotOf(&IFontRenderer::GetMetrics)},
             {"RenderGlyph", SlotOf(&IFontRenderer::RenderGlyph)},
             {"FreeGlyph", SlotOf(&IFontRenderer::FreeGlyph)},
             {"DrawGlyph", SlotOf(&IFontRenderer::DrawGlyph)},
         }},
        {"IDeviceState", 3,
         {
             {"SetConstantBufferSet", SlotOf(&IDeviceState::SetConstantBufferSet)},
             {"GetConstantBufferSet", SlotOf(&IDeviceState::GetConstantBufferSet)},
             {"SetShader", SlotOf(&IDeviceState::SetShader)},
             {"SetShaderFiles", SlotOf(&IDeviceState::SetShaderFiles)},
             {"SetTexture", SlotOf(&IDeviceState::SetTexture)},
             {"SetSampler", SlotOf(&IDeviceState::SetSampler)},
             {"SetSamplerMipLinear", SlotOf(&IDeviceState::SetSamplerMipLinear)},
             {"CopyResources", SlotOf(&IDeviceState::CopyResources)},
             {"SetDepth", SlotOf(&IDeviceState::SetDepth)},
             {"SetDepthStencil", SlotOf(&IDeviceState::SetDepthStencil)},
             {"SetDepthDisabled", SlotOf(&IDeviceState::SetDepthDisabled)},
             {"SetStencilRef", SlotOf(&IDeviceState::SetStencilRef)},
             {"SetCullMode", SlotOf(&IDeviceState::SetCullMode)},
             {"SetBlend", SlotOf(&IDeviceState::SetBlend)},
             {"SetBlendSeparate", SlotOf(&IDeviceState::SetBlendSeparate)},
             {"SetBlendDisabled", SlotOf(&IDeviceState::SetBlendDisabled)},
             {"ReservedA", SlotOf(&IDeviceState::ReservedA)},
             {"Apply", SlotOf(&IDeviceState::Apply)},
             {"ApplyConstantBufferSet", SlotOf(&IDeviceState::ApplyConstantBufferSet)},
             {"Commit", SlotOf(&IDeviceState::Commit)},
             {"ReservedB", SlotOf(&IDeviceState::ReservedB)},
         }},
        {"IConstantBufferSet", 3,
         {
             {"CreateVSBuffer", SlotOf(&IConstantBufferSet::CreateVSBuffer)},
             {"CreatePSBuffer", SlotOf(&IConstantBufferSet::CreatePSBuffer)},
             {"SetVSBuffer", SlotOf(&IConstantBufferSet::SetVSBuffer)},
             {"SetPSBuffer", SlotOf(&IConstantBufferSet::SetPSBuffer)},
             {"GetVSBuffer", SlotOf(&IConstantBufferSet::GetVSBuffer)},
             {"GetPSBuffer", SlotOf(&IConstantBufferSet::GetPSBuffer)},
             {"UpdateAll", SlotOf(&IConstantBufferSet::UpdateAll)},
             {"Bind", SlotOf(&IConstantBufferSet::Bind)},
         }},
        {"IConstantBuffer", 3,
         {
             {"SetData", SlotOf(&IConstantBuffer::SetData)},
             {"Update", SlotOf(&IConstantBuffer::Update)},
         }},
        {"IFile", 3,
         {
             {"Close", SlotOf(&IFile::Close)},
             {"IsOpened", SlotOf(&IFile::IsOpened)},
             {"Write", SlotOf(&IFile::Write)},
             {"Read", SlotOf(&IFile::Read)},
             {"Load", SlotOf(&IFile::Load)},
             {"GetFileSize", SlotOf(&IFile::GetFileSize)},
             {"SeekStart", SlotOf(&IFile::SeekStart)},
             {"SeekEnd", SlotOf(&IFile::SeekEnd)},
             {"Seek", SlotOf(&IFile::Seek)},
             {"GetFilePosition", SlotOf(&IFile::GetFilePosition)},
             {"GetLoadData", SlotOf(&IFile::GetLoadData)},
             {"SetCurrentPath", SlotOf(&IFile::SetCurrentPath)},
             {"GetFileName", SlotOf(&IFile::GetFileName)},
             {"BeginAsyncAccess", SlotOf(&IFile::BeginAsyncAccess)},
             {"EndAsyncAccess", SlotOf(&IFile::EndAsyncAccess)},
             {"WaitComplete", SlotOf(&IFile::WaitComplete)},
             {"Flush", SlotOf(&IFile::Flush)},
         }},
        {"IFileManager", 3,
         {
             {"SetByteTable", SlotOf(&IFileManager::SetByteTable)},
             {"Mount", SlotOf(&IFileManager::Mount)},
             {"Unmount", SlotOf(&IFileManager::Unmount)},
             {"IsMounted", SlotOf(&IFileManager::IsMounted)},
             {"Open", SlotOf(&IFileManager::Open)},
             {"CreateDirectory", SlotOf(&IFileManager::CreateDirectory)},
             {"DeleteFile", SlotOf(&IFileManager::DeleteFile)},
             {"MoveFile", SlotOf(&IFileManager::MoveFile)},
             {"CopyFile", SlotOf(&IFileManager::CopyFile)},
             {"GetArchive", SlotOf(&IFileManager::GetArchive)},
             {"OpenURL", SlotOf(&IFileManager::OpenURL)},
             {"GetFileTime", SlotOf(&IFileManager::GetFileTime)},
         }},
        {"IArchive", 3,
         {
             {"Open", SlotOf(&IArchive::Open)},
             {"Close", SlotOf(&IArchive::Close)},
             {"IsArchiveName", SlotOf(&IArchive::IsArchiveName)},
             {"OpenFile", SlotOf(&IArchive::OpenFile)},
             {"Tick", SlotOf(&IArchive::Tick)},
         }},
        {"CGraphicsDeviceStateListener", 2,
         {
             {"OnDeviceLost", SlotOf(&CGraphicsDeviceStateListener::OnDeviceLost)},
             {"OnDeviceRestored", SlotOf(&CGraphicsDeviceStateListener::OnDeviceRestored)},
             {"OnResizeBegin", SlotOf(&CGraphicsDeviceStateListener::OnResizeBegin)},
             {"OnResizeEnd", SlotOf(&CGraphicsDeviceStateListener::OnResizeEnd)},
             {"OnWindowMoveBegin", SlotOf(&CGraphicsDeviceStateListener::OnWindowMoveBegin)},
             {"OnWindowMoveEnd", SlotOf(&CGraphicsDeviceStateListener::OnWindowMoveEnd)},
         }},
        {"CEvent", 2,
         {
             {"Set", SlotOf(&CEvent::Set)},
             {"Reset", SlotOf(&CEvent::Reset)},
             {"IsSignal", SlotOf(&CEvent::IsSignal)},
             {"IsSignalAll", SlotOf(&CEvent::IsSignalAll)},
             {"Wait", SlotOf(&CEvent::Wait)},
             {"GetHandle", SlotOf(&CEvent::GetHandle)},
         }},
        {"CThread", 2,
         {
             {"Create", SlotOf(&CThread::Create)},
             {"WaitForExit", SlotOf(&CThread::WaitForExit)},
             {"SetPriority", SlotOf(&CThread::SetPriority)},
             {"Resume", SlotOf(&CThread::Resume)},
             {"Suspend", SlotOf(&CThread::Suspend)},
             {"Terminate", SlotOf(&CThread::Terminate)},
             {"GetHandle", SlotOf(&CThread::GetHandle)},
         }},
    };
    // Taken by reference so that the vectors are not copied for each interface. A mismatch in one
    // interface does not keep the later ones from being checked, so one run shows all the
    // interfaces that a change has disturbed.
    for (const InterfaceSlots& i : interfaces) {
        // The index does double duty, picking the entry and giving its distance from the first
        // slot. An empty list would pass without comparing anything.
        for (size_t at = 0; at < i.operations.size(); ++at) {
            // The index is cast to the signed type of the slots, so both sides of the comparison
            // have the same type. The check does not end the test, and the pattern of failures
            // tells what happened: two swapped operations give two failures, while one inserted in
            // the middle makes every listed entry after it fail by one. In that case the first
            // name reported marks the place to look. For example, a new operation between Set and
            // Reset of CEvent would move Reset from 3 to 4, and the entries from Reset to
            // GetHandle would all be reported.
            EXPECT_EQ(i.operations[at].second, i.first + static_cast<std::ptrdiff_t>(at))
                << i.name << "::" << i.operations[at].first;
        }
    }
}

}  // namespace
