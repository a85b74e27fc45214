#ifndef EMARCDECKREADER_H
#define EMARCDECKREADER_H

#include "MarcDeckModule.h"

#include <vtkUnstructuredGridAlgorithm.h>

#include <string>

// ParaView's reader of a Marc deck: the deck's whole mesh, as `marc-import --mesh`
// writes it (the same EMeshReader and EVtkGrid), as one unstructured grid with
// point data `node_id` and cell data `element_id` and `marc_type`. The deck is
// read on a thread of its own while this one reports the bytes read as progress
// and turns ParaView's abort into the reader's cancel. A failed, aborted or
// changed read gives an empty grid, never a part of the mesh.
class MARCDECK_EXPORT EMarcDeckReader : public vtkUnstructuredGridAlgorithm
{
public:
    static EMarcDeckReader *New();
    vtkTypeMacro(EMarcDeckReader, vtkUnstructuredGridAlgorithm);
    void PrintSelf(ostream &os, vtkIndent indent) override;

    void SetFileName(const char *fileName);
    const char *GetFileName() const { return m_fileName.c_str(); }

    // 1 when the file is a text file with a coordinates or connectivity keyword
    // line near its top, so that a Tecplot `.dat` is left to ParaView's reader of
    // those.
    int CanReadFile(const char *fileName);

protected:
    EMarcDeckReader();
    ~EMarcDeckReader() override;

    int RequestData(vtkInformation *request, vtkInformationVector **inputVector,
                    vtkInformationVector *outputVector) override;

private:
    EMarcDeckReader(const EMarcDeckReader &) = delete;
    void operator=(const EMarcDeckReader &) = delete;

    std::string m_fileName;
};

#endif // EMARCDECKREADER_H
